// The one text the status notice shows for a failed controller operation, and the one failure
// that is not shown as text at all (an expired login opens its own dialog). The texts are fixed
// Chinese; they do not follow the language setting.
#pragma once

#include <QString>
#include <exception>

namespace nimbo {

// Never throws. Anything that is not a std::exception is reported as an unreachable server with
// a generic cause.
QString humanizeError(const std::exception& error);
QString humanizeError(const std::exception_ptr& error);

// True exactly for an ApiException whose error is "session_expired".
bool isSessionExpiredError(const std::exception& error);
bool isSessionExpiredError(const std::exception_ptr& error);

}  // namespace nimbo
