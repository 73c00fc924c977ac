/*
 * Holds up the answer to the end of a Windows session until the exit's cleanup is over.
 * SessionEndWatch registers a native event filter with the application for as long as it lives,
 * and the filter calls finishBlocking() on the coordinator when the message arrives.
 */
#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QPointer>

#include "desktop/exit_coordinator.h"
#include "desktop/session_end.h"

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

namespace nimbo {
namespace {

// Windows ends the process soon after WM_ENDSESSION has been answered, so the cleanup runs
// before the answer.
class SessionEndFilter : public QAbstractNativeEventFilter {
 public:
  explicit SessionEndFilter(ExitCoordinator& exit) : exit_(&exit) {}
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "windows_generic_MSG" || !exit_) return false;
    const MSG* msg = static_cast<const MSG*>(message);
    // wParam is FALSE when the session end was called off, so the client then keeps running.
    if (msg->message == WM_ENDSESSION && msg->wParam == TRUE) {
      qCInfo(lcDesktop) << "the Windows session ends";
      exit_->finishBlocking();
    }
    // False lets Qt go on handling the message.
    return false;
  }

 private:
  QPointer<ExitCoordinator> exit_;
};

class SessionEndWatch : public QObject {
 public:
  explicit SessionEndWatch(ExitCoordinator& exit) : filter_(exit) {
    QCoreApplication::instance()->installNativeEventFilter(&filter_);
  }
  ~SessionEndWatch() override {
    // The application object may already be gone when the watch is destroyed.
    if (QCoreApplication::instance()) {
      QCoreApplication::instance()->removeNativeEventFilter(&filter_);
    }
  }

 private:
  SessionEndFilter filter_;
};

}  // namespace

std::unique_ptr<QObject> watchSessionEnd(ExitCoordinator& exit) {
  return std::make_unique<SessionEndWatch>(exit);
}

}  // namespace nimbo
