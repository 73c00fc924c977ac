#include <windows.h>

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <atomic>

#include "desktop/exit_coordinator.h"
#include "desktop/termination_watcher.h"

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
    if (msg->message == WM_ENDSESSION && msg->wParam == TRUE) {
      qCInfo(lcDesktop) << "the Windows session ends";
      exit_->finishBlocking();
    }
    return false;
  }

 private:
  QPointer<ExitCoordinator> exit_;
};

std::atomic<ExitCoordinator*> gExit{nullptr};

// Console events arrive on a thread of their own; the cleanup runs on the UI thread while this
// thread holds the process open (Windows ends it when a close, logoff or shutdown handler
// returns).
BOOL WINAPI onConsoleEvent(DWORD event) {
  ExitCoordinator* exit = gExit.load();
  if (!exit) return FALSE;
  QMetaObject::invokeMethod(
      exit, [exit] { exit->requestExit(0); }, Qt::QueuedConnection);
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    const auto bound = static_cast<DWORD>(ExitCoordinator::kDefaultBound.count()) + 500;
    for (DWORD waited = 0; waited < bound && !exit->cleanupFinished(); waited += 50) Sleep(50);
  }
  return TRUE;
}

}  // namespace

struct TerminationWatcher::Private {
  std::unique_ptr<SessionEndFilter> filter;
};

TerminationWatcher::TerminationWatcher(ExitCoordinator& exit, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {
  d_->filter = std::make_unique<SessionEndFilter>(exit);
  QCoreApplication::instance()->installNativeEventFilter(d_->filter.get());
  gExit.store(&exit);
  SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationWatcher::~TerminationWatcher() {
  SetConsoleCtrlHandler(onConsoleEvent, FALSE);
  gExit.store(nullptr);
  if (QCoreApplication::instance()) {
    QCoreApplication::instance()->removeNativeEventFilter(d_->filter.get());
  }
}

}  // namespace nimbo
