#include "tunnel_link/pipe_client.h"

#include "tunnel_link/protocol.h"

namespace nimbo::tunnel::win32 {

namespace {

constexpr const char* kUnavailable = "Nimbo Windows tunnel service is unavailable.";

// The process at the other end of the pipe runs as LocalSystem. The pipe's owner alone does
// not tell: an elevated administrator's process owns what it creates as the Administrators.
bool serverRunsAsSystem(Calls& calls, Handle pipe) {
  Dword processId = 0;
  if (!calls.pipeServerProcessId(pipe, processId)) return false;
  Dword error = 0;
  const std::optional<Account> account = calls.processAccount(processId, error);
  return account && account->system;
}

}  // namespace

ServiceExchange exchangeOverPipe(Calls& calls, const std::string& name,
                                 const std::string& /*serviceName*/, std::string_view request,
                                 std::chrono::milliseconds /*replyWait*/) {
  ServiceExchange exchange;
  Dword error = 0;
  const Handle pipe = calls.openPipe(name, error);
  if (pipe == invalidHandle()) {
    exchange.error = kUnavailable + errorSuffix(error);
    return exchange;
  }
  if (!calls.pipeOwnedBySystem(pipe) || !serverRunsAsSystem(calls, pipe)) {
    calls.closeHandle(pipe);
    exchange.error = std::string(kUnavailable) + " The pipe does not belong to the system.";
    return exchange;
  }
  const Io written =
      calls.writePipe(pipe, request.data(), static_cast<Dword>(request.size()), kInfinite, nullptr);
  if (!written.ok || written.bytes != request.size()) {
    exchange.error = "Failed to write tunnel service request." + errorSuffix(written.error);
    calls.closeHandle(pipe);
    return exchange;
  }
  exchange.delivered = true;
  std::string reply(kMaxReplyBytes, '\0');
  // A longer reply message is cut: what fits is the reply.
  const Io read =
      calls.readPipe(pipe, reply.data(), static_cast<Dword>(reply.size()), kInfinite, nullptr);
  calls.closeHandle(pipe);
  if (!read.ok && read.error != kErrorMoreData) {
    exchange.error = "Failed to read tunnel service response." + errorSuffix(read.error);
    return exchange;
  }
  reply.resize(read.bytes);
  exchange.ok = true;
  exchange.reply = std::move(reply);
  return exchange;
}

}  // namespace nimbo::tunnel::win32
