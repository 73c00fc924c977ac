#include "desktop/session_end.h"

namespace nimbo {

// A POSIX session logout sends SIGTERM or SIGHUP, which the end request watcher handles.
std::unique_ptr<QObject> watchSessionEnd(ExitCoordinator&) { return nullptr; }

}  // namespace nimbo
