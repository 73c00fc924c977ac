// The one way out of the client. Whatever ends it (the tray's exit item, closing the window on
// a desktop without a tray, the end of the session, a termination signal) first runs the
// cleanup once, bounded in time, so that a local proxy core is stopped and the system proxy put
// back before the process is gone.
#pragma once

#include <QCoroTask>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <functional>

namespace nimbo {

class ExitCoordinator : public QObject {
  Q_OBJECT

 public:
  using Cleanup = std::function<QCoro::Task<>()>;
  // Ends the event loop; QCoreApplication::exit unless a test hands in its own.
  using Quit = std::function<void(int exitCode)>;

  static constexpr std::chrono::milliseconds kDefaultBound{3000};

  explicit ExitCoordinator(Cleanup cleanup, std::chrono::milliseconds bound = kDefaultBound,
                           Quit quit = {}, QObject* parent = nullptr);

  // Starts the cleanup (once) and ends the event loop with exitCode as soon as it has finished
  // or its time is up. Later requests change nothing.
  void requestExit(int exitCode = 0);
  // Returns once the cleanup has finished or its time is up, running the event loop meanwhile.
  // For moments when control must not go back first: the end of the Windows session, or the
  // application quitting by a way that did not come through requestExit.
  void finishBlocking();

  bool exiting() const { return exiting_; }
  // May be read from any thread.
  bool cleanupFinished() const { return finished_.load(); }

 Q_SIGNALS:
  // Once, when the first exit is requested.
  void exitStarted();
  // Once; inTime is false when the bound cut the cleanup short.
  void cleanupDone(bool inTime);

 private:
  void startCleanup();
  QCoro::Task<> runCleanup();
  void finish(bool inTime);

  Cleanup cleanup_;
  std::chrono::milliseconds bound_;
  Quit quit_;
  QTimer deadline_;
  bool started_ = false;
  std::atomic<bool> finished_{false};
  bool exiting_ = false;
  int exitCode_ = 0;
};

}  // namespace nimbo
