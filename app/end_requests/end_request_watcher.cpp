/*
 * Defines the logging category and the constructor that delegates with default options.
 */
#include "end_requests/end_request_watcher.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcEndRequests, "nimbo.end_requests")

namespace nimbo {

EndRequestWatcher::EndRequestWatcher(QObject* parent) : EndRequestWatcher(Options{}, parent) {}

}  // namespace nimbo
