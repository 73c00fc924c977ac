// The notice a failed controller operation shows, and the one failure that is not shown as a
// notice at all (an expired login opens its own dialog).
#pragma once

#include <exception>

#include "text/notice.h"

namespace nimbo {

// Never throws. Anything that is not a std::exception is reported as an unreachable server with
// a generic cause.
Notice errorNotice(const std::exception& error);
Notice errorNotice(const std::exception_ptr& error);

// True exactly for an ApiException whose error is "session_expired".
bool isSessionExpiredError(const std::exception& error);
bool isSessionExpiredError(const std::exception_ptr& error);

}  // namespace nimbo
