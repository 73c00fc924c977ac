/*
 * Forwards the exchange to the pipe client with the system's Win32 calls, and checks readiness by
 * waiting for a free pipe instance.
 */
#include <windows.h>

#include "tunnel_link/pipe_client.h"
#include "tunnel_link/protocol.h"
#include "tunnel_link/service_client.h"
#include "tunnel_link/wide_text.h"

namespace nimbo::tunnel {

ServiceExchange exchangeWithService(const std::string& endpoint, std::string_view request,
                                    std::chrono::milliseconds replyWait) {
  return win32::exchangeOverPipe(win32::systemCalls(), endpoint, std::string(kServiceName), request,
                                 replyWait);
}

// WaitNamedPipeW returns at once when no such pipe exists; the wait only covers a pipe whose
// instances are all busy.
bool waitForServiceReady(const std::string& endpoint, std::chrono::milliseconds wait) {
  const std::wstring name = wideFromUtf8(endpoint);
  return WaitNamedPipeW(name.c_str(), static_cast<DWORD>(wait.count())) != FALSE;
}

}  // namespace nimbo::tunnel
