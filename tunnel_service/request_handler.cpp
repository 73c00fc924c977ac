/*
 * Turns one request into one reply: the first line picks the command, and stop and status go
 * straight to the supervisor with the caller's identity and privilege. A start passes three gates
 * in turn, the core program, the configuration file and the configuration's contents, and the
 * first refusal becomes the reply. Standard exceptions thrown on the way end in handleRequest as
 * error replies.
 */
#include "tunnel_service/request_handler.h"

#include <exception>
#include <new>

#include "tunnel_link/config_guard.h"
#include "tunnel_link/protocol.h"
#include "tunnel_service/installation.h"

namespace nimbo::tunnel {

// The supervisor is kept by reference and must outlive the handler.
TunnelRequestHandler::TunnelRequestHandler(CoreSupervisor& supervisor,
                                           std::filesystem::path installFolder, ServerLog log)
    : supervisor_(supervisor), installFolder_(std::move(installFolder)), log_(std::move(log)) {}

namespace {

CoreUser userOf(const Caller& caller) { return {caller.identity(), caller.privileged()}; }

}  // namespace

std::string TunnelRequestHandler::handleRequest(const Caller& caller, std::string_view request) {
  try {
    const std::vector<std::string> lines = splitRequestLines(request);
    const std::string command = lines.empty() ? std::string() : lines.front();
    if (command == kStartCommand) return handleStart(caller, lines);
    if (command == kStopCommand) return supervisor_.stopReply(userOf(caller));
    if (command == kStatusCommand) return supervisor_.statusReply(userOf(caller));
    return std::string(kUnknownCommandReply);
  } catch (const std::bad_alloc&) {
    // This handler must stay ahead of the one for std::exception, the base class, which would
    // otherwise catch it first.
    return errorReply("out of memory");
  } catch (const std::exception& failure) {
    return errorReply(quoteClientText(failure.what()));
  }
}

std::string TunnelRequestHandler::handleStart(const Caller& caller,
                                              const std::vector<std::string>& lines) {
  // The command, the configuration file's path and the core program's path, one per line; further
  // lines are ignored.
  if (lines.size() < 3) return std::string(kStartArgumentsReply);
  // Everything is checked before the running core, if any, is touched.
  const CoreProgramCheck core = checkCoreProgram(installFolder_, lines[2]);
  if (!core.refusal.empty()) return errorReply(core.refusal);

  const CallerFile file = caller.readFile(lines[1], kMaxConfigBytes);
  if (!file.error.empty()) {
    // One answer for every reason, so that the reply tells nothing about files and folders the
    // caller cannot see; the service's log has the reason.
    if (log_) log_(caller.describe() + ": configuration file refused: " + file.error);
    return errorReply("configuration file refused: " + quoteClientText(lines[1]) +
                      " is not a regular file of the caller's own, readable by the caller, of "
                      "at most " +
                      std::to_string(kMaxConfigBytes) + " bytes");
  }

  const GuardedConfig guarded = guardCoreConfig(
      file.contents, GuardOptions{GuardPolicy::refuse, caller.userId(), caller.userName()});
  if (!guarded.refused.empty()) return errorReply("configuration refused: " + guarded.refused);
  if (log_) {
    for (const std::string& option : guarded.dropped) {
      log_(caller.describe() + ": configuration option " + option + " dropped");
    }
  }
  // The core is given the text the guard returned and the path the check returned, not the
  // caller's file, so changing that file after it was read has no effect on this start.
  return supervisor_.startCore(guarded.config, core.program, userOf(caller));
}

}  // namespace nimbo::tunnel
