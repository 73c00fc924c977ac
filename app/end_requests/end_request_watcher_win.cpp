#include <windows.h>

#include <QLoggingCategory>
#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "end_requests/end_request_watcher.h"

Q_DECLARE_LOGGING_CATEGORY(lcEndRequests)

namespace nimbo {
namespace {

// The console's control handler runs on a thread of its own; it only hands the request to the
// watcher's thread.
std::mutex gMutex;
QPointer<EndRequestWatcher> gWatcher;
std::atomic<bool> gFinished{false};
std::atomic<long long> gHoldMs{4000};

BOOL WINAPI onConsoleControl(DWORD event) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gWatcher) return FALSE;
    QMetaObject::invokeMethod(gWatcher.data(), "requested", Qt::QueuedConnection);
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    const auto step = std::chrono::milliseconds(50);
    const long long bound = gHoldMs.load();
    for (long long waited = 0; waited < bound && !gFinished.load(); waited += step.count()) {
      std::this_thread::sleep_for(step);
    }
  }
  return TRUE;
}

}  // namespace

struct EndRequestWatcher::Private {};

EndRequestWatcher::EndRequestWatcher(Options options, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {
  // Handled on this thread, so received() is true by the time a receiver of requested() runs.
  connect(this, &EndRequestWatcher::requested, this, [this] {
    if (!received_) qCInfo(lcEndRequests) << "console end request received";
    received_ = true;
  });
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gWatcher = this;
  }
  gHoldMs = options.closeHold.count();
  gFinished = false;
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

EndRequestWatcher::~EndRequestWatcher() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  std::lock_guard<std::mutex> lock(gMutex);
  gWatcher = nullptr;
  gFinished = true;
}

void EndRequestWatcher::markCleanupFinished() { gFinished = true; }

}  // namespace nimbo
