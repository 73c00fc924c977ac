/*
 * Connects an EndRequestWatcher and the session watch to the exit coordinator. A request travels
 * to requestExit(0), and the coordinator's cleanupDone travels back to release a console close
 * that is being held.
 */
#include "desktop/termination_watcher.h"

#include "desktop/exit_coordinator.h"
#include "desktop/session_end.h"
#include "end_requests/end_request_watcher.h"

namespace nimbo {

struct TerminationWatcher::Private {
  std::unique_ptr<EndRequestWatcher> requests;
  std::unique_ptr<QObject> sessionEnd;
};

namespace {

EndRequestWatcher::Options watcherOptions() {
  EndRequestWatcher::Options options;
  // A console close holds the process open a little longer than the cleanup may take.
  options.closeHold = ExitCoordinator::kDefaultBound + std::chrono::milliseconds(500);
  return options;
}

}  // namespace

TerminationWatcher::TerminationWatcher(ExitCoordinator& exit, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {
  d_->requests = std::make_unique<EndRequestWatcher>(watcherOptions());
  // With exit as the context object, the connection ends with it, so the captured reference is not
  // used afterwards.
  connect(d_->requests.get(), &EndRequestWatcher::requested, &exit,
          [&exit] { exit.requestExit(0); });
  connect(&exit, &ExitCoordinator::cleanupDone, d_->requests.get(),
          &EndRequestWatcher::markCleanupFinished);
  // Null on POSIX, where a logout arrives as a signal.
  d_->sessionEnd = watchSessionEnd(exit);
}

TerminationWatcher::~TerminationWatcher() = default;

}  // namespace nimbo
