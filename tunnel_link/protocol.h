// The request/reply text protocol between the runner and the tunnel service. One request and one
// reply per connection; both are UTF-8 text, the request made of lines separated by line feeds,
// the reply's first line "ok" or "error".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::tunnel {

// Largest request the service accepts; a longer one is answered kReadFailed.
inline constexpr std::size_t kMaxRequestBytes = 8192;
// The runner reads at most this much of a reply; the rest of a longer reply is cut off.
inline constexpr std::size_t kMaxReplyBytes = 4095;
// How much of the end of the core's log a reply carries.
inline constexpr std::size_t kLogTailBytes = 8192;

inline constexpr std::string_view kServiceName = "NimboTunnelService";
inline constexpr std::string_view kServiceDisplayName = "Nimbo Tunnel Service";

// Commands (first line of a request).
inline constexpr std::string_view kStartCommand = "start";
inline constexpr std::string_view kStopCommand = "stop";
inline constexpr std::string_view kStatusCommand = "status";

// Fixed replies.
inline constexpr std::string_view kStartedReply = "ok\nstarted";
inline constexpr std::string_view kStoppedReply = "ok\nstopped";
inline constexpr std::string_view kRunningReply = "ok\nrunning";
inline constexpr std::string_view kStartArgumentsReply =
    "error\nstart requires config and binary path";
inline constexpr std::string_view kUnknownCommandReply = "error\nunknown command";
inline constexpr std::string_view kReadFailedReply = "error\nread failed";

// lastMessage texts.
inline constexpr std::string_view kServiceInitializedMessage = "Service initialized.";
inline constexpr std::string_view kCoreStartedMessage = "sing-box started.";
inline constexpr std::string_view kCoreStoppedMessage = "sing-box stopped.";

// Splits a request into lines: at every line feed, dropping one carriage return at the end of a
// line. Empty lines are kept; a final line feed does not make an extra empty line.
std::vector<std::string> splitRequestLines(std::string_view request);

// The request the runner sends to start the core.
std::string buildStartRequest(std::string_view configPath, std::string_view corePath,
                              std::string_view selectedNodeTag);

// Whether a reply reports success: it begins with the two letters "ok".
bool isOkReply(std::string_view reply);

// "error\n" followed by the text.
std::string errorReply(std::string_view text);

// "ok\nstopped\n", the last message, a line feed and the log tail.
std::string stoppedStatusReply(std::string_view lastMessage, std::string_view logTail);

// "error\nsing-box exited early (code N).\n" followed by the log tail.
std::string earlyExitReply(unsigned long exitCode, std::string_view logTail);

// Text that came from a client, made safe to quote in a reply or a log line: at most `limit`
// bytes, control characters and bytes that are not UTF-8 replaced by escapes.
std::string quoteClientText(std::string_view text, std::size_t limit = 200);

}  // namespace nimbo::tunnel
