#include <windows.h>

#include <QMetaObject>
#include <QPointer>
#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "cli/signal_watcher.h"

namespace nimbo::cli {
namespace {

// The console's control handler runs on a thread of its own; it only hands the request to the
// watcher's thread.
std::mutex gMutex;
QPointer<SignalWatcher> gWatcher;
std::atomic<bool> gDone{false};

BOOL WINAPI onConsoleControl(DWORD event) {
  {
    std::lock_guard<std::mutex> lock(gMutex);
    if (!gWatcher) return FALSE;
    QMetaObject::invokeMethod(gWatcher.data(), "requested", Qt::QueuedConnection);
  }
  if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
    // Windows ends the process as soon as this returns: give the cleanup a few seconds first.
    for (int i = 0; i < 40 && !gDone.load(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  return TRUE;
}

}  // namespace

struct SignalWatcher::Private {};

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent), d_(std::make_unique<Private>()) {
  connect(this, &SignalWatcher::requested, this, [this] { received_ = true; });
  {
    std::lock_guard<std::mutex> lock(gMutex);
    gWatcher = this;
  }
  gDone = false;
  SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

SignalWatcher::~SignalWatcher() {
  SetConsoleCtrlHandler(onConsoleControl, FALSE);
  std::lock_guard<std::mutex> lock(gMutex);
  gWatcher = nullptr;
  gDone = true;
}

void SignalWatcher::deliver() {
  received_ = true;
  Q_EMIT requested();
}

}  // namespace nimbo::cli
