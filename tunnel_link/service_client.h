// The runner's side of the request channel: one request, one reply, one connection.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace nimbo::tunnel {

struct ServiceExchange {
  bool ok = false;
  // The reply as received (at most kMaxReplyBytes) when ok.
  std::string reply;
  // Why it failed when not ok; ends with the system error in the platform's shape.
  std::string error;
  // Whether the service took the request. A failure after that (no reply in time) says the
  // service is there but slow or busy, not that it is missing.
  bool delivered = false;
  // The service is there but had no free connection for the request within the wait (Windows:
  // every pipe instance stayed taken). Like a delivered request, not a reason to reinstall.
  bool busy = false;
};

// How long a request waits for its reply before it counts as unanswered.
inline constexpr std::chrono::milliseconds kServiceReplyWait{30000};

// Sends `request` as one message to the service at `endpoint` and reads one reply, waiting up to
// `replyWait` for it (Linux; a Windows pipe read waits for the service). Talks only to a service
// that runs with system rights (root / LocalSystem or Administrators).
ServiceExchange exchangeWithService(const std::string& endpoint, std::string_view request,
                                    std::chrono::milliseconds replyWait = kServiceReplyWait);

// Whether the service at `endpoint` accepts a connection within `wait`.
bool waitForServiceReady(const std::string& endpoint, std::chrono::milliseconds wait);

}  // namespace nimbo::tunnel
