// The runner's end of the request channel on Windows, written against the Win32 calls of
// windows_calls.h: exchangeWithService on Windows is this over the system's calls.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "tunnel_link/service_client.h"
#include "tunnel_link/windows_calls.h"

namespace nimbo::tunnel::win32 {

// As exchangeWithService, with the pipe `name` of the service `serviceName`: waits up to
// `replyWait` for each of the write and the reply, and (at most 10 s of it) for a free instance
// of a busy pipe; talks only to the process that the service manager says runs the service.
ServiceExchange exchangeOverPipe(Calls& calls, const std::string& name,
                                 const std::string& serviceName, std::string_view request,
                                 std::chrono::milliseconds replyWait);

}  // namespace nimbo::tunnel::win32
