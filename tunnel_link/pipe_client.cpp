#include "tunnel_link/pipe_client.h"

#include <algorithm>
#include <cstdint>

#include "tunnel_link/protocol.h"

namespace nimbo::tunnel::win32 {

namespace {

constexpr const char* kUnavailable = "Nimbo Windows tunnel service is unavailable.";

// How long a client waits for a free instance of a busy pipe, at most its reply wait.
constexpr std::chrono::milliseconds kBusyWait{10000};

Dword millisecondsUntil(std::chrono::steady_clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  return left.count() > 0 ? static_cast<Dword>(left.count()) : 0;
}

// The pipe is the running service's: owned by LocalSystem or the Administrators, and served by
// the process that the service manager says runs the service. The owner alone does not tell (an
// elevated administrator's process owns what it creates as the Administrators), and the server
// process's own token is closed to ordinary users; the service manager answers anyone.
bool servedByTheService(Calls& calls, Handle pipe, const std::string& serviceName) {
  Dword processId = 0;
  if (!calls.pipeOwnedBySystem(pipe) || !calls.pipeServerProcessId(pipe, processId)) return false;
  const ServiceStatus status = calls.queryService(serviceName);
  return status.running && status.processId != 0 && status.processId == processId;
}

}  // namespace

ServiceExchange exchangeOverPipe(Calls& calls, const std::string& name,
                                 const std::string& serviceName, std::string_view request,
                                 std::chrono::milliseconds replyWait) {
  ServiceExchange exchange;
  const auto waitMs = static_cast<Dword>(std::max<std::int64_t>(replyWait.count(), 0));
  // Every instance taken means a service that is there and busy: wait for one to come free.
  const auto busyDeadline = std::chrono::steady_clock::now() + std::min(replyWait, kBusyWait);
  Dword error = 0;
  Handle pipe = calls.openPipe(name, error);
  while (pipe == invalidHandle() && error == kErrorPipeBusy) {
    const Dword left = millisecondsUntil(busyDeadline);
    if (left == 0) {
      exchange.busy = true;
      exchange.error = std::string(kUnavailable) + " The service is busy." + errorSuffix(error);
      return exchange;
    }
    Dword waitError = 0;
    if (!calls.waitPipe(name, left, waitError) && waitError == kErrorFileNotFound) {
      error = waitError;
      break;
    }
    pipe = calls.openPipe(name, error);
  }
  if (pipe == invalidHandle()) {
    exchange.error = kUnavailable + errorSuffix(error);
    return exchange;
  }
  if (!servedByTheService(calls, pipe, serviceName)) {
    calls.closeHandle(pipe);
    exchange.error = std::string(kUnavailable) + " The pipe does not belong to the system.";
    return exchange;
  }
  const Io written =
      calls.writePipe(pipe, request.data(), static_cast<Dword>(request.size()), waitMs, nullptr);
  if (!written.ok || written.bytes != request.size()) {
    exchange.error = "Failed to write tunnel service request." + errorSuffix(written.error);
    calls.closeHandle(pipe);
    return exchange;
  }
  exchange.delivered = true;
  std::string reply(kMaxReplyBytes, '\0');
  // A longer reply message is cut: what fits is the reply.
  const Io read =
      calls.readPipe(pipe, reply.data(), static_cast<Dword>(reply.size()), waitMs, nullptr);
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
