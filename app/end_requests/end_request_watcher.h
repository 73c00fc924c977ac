// Turns the requests to end the process into a Qt signal on the event loop, so that whoever owns
// the process can stop a running core and put the system proxy back before it goes: SIGTERM,
// SIGINT and SIGHUP on POSIX systems (a session logout sends them), Ctrl+C, Ctrl+Break and the
// console's close, logoff and shutdown events on Windows. The desktop client and `nimbo` share it.
#pragma once

#include <QObject>
#include <chrono>
#include <memory>

namespace nimbo {

class EndRequestWatcher : public QObject {
  Q_OBJECT

 public:
  struct Options {
    // A reader that went away (`nimbo connect | head -1`) must not end the process before the
    // system proxy is put back; writes to it then simply fail.
    bool ignoreBrokenPipe = false;
    // Windows ends the process as soon as a close, logoff or shutdown handler returns, so the
    // handler holds it open until markCleanupFinished() or this long.
    std::chrono::milliseconds closeHold{4000};
  };

  // One watcher per process; it takes the platform's handlers over until it is destroyed.
  explicit EndRequestWatcher(QObject* parent = nullptr);
  explicit EndRequestWatcher(Options options, QObject* parent = nullptr);
  ~EndRequestWatcher() override;

  // A request has arrived since the watcher was made.
  bool received() const { return received_; }
  // The cleanup a request started is over: a Windows close event need not hold the process open
  // any longer. Destroying the watcher says the same.
  void markCleanupFinished();

 Q_SIGNALS:
  void requested();

 private:
  struct Private;
  std::unique_ptr<Private> d_;
  bool received_ = false;
};

}  // namespace nimbo
