// Turns the requests to end the process (SIGINT, SIGTERM and SIGHUP on POSIX systems; Ctrl+C,
// Ctrl+Break and closing the console on Windows) into a Qt signal on the event loop, so that a
// running connection is stopped and the system proxy put back before `nimbo` exits.
#pragma once

#include <QObject>
#include <memory>

namespace nimbo::cli {

class SignalWatcher : public QObject {
  Q_OBJECT

 public:
  // One watcher per process; it takes the platform's handlers over until it is destroyed.
  explicit SignalWatcher(QObject* parent = nullptr);
  ~SignalWatcher() override;

  // A request has arrived since the watcher was made.
  bool received() const { return received_; }

 Q_SIGNALS:
  void requested();

 private:
  void deliver();

  struct Private;
  std::unique_ptr<Private> d_;
  bool received_ = false;
};

}  // namespace nimbo::cli
