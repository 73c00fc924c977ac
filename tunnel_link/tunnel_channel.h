// The runner's handler of the tunnel channel "nimbo_client/tunnel": the client asks for the
// service's state, its installation, a core start with a configuration, a stop, and a diagnosis;
// the handler does the work (files, elevation, the service's request channel) and answers once.
// It keeps no state: every call works out its paths anew.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tunnel_link/channel_value.h"
#include "tunnel_link/service_client.h"

namespace nimbo::tunnel {

inline constexpr std::string_view kTunnelChannelName = "nimbo_client/tunnel";
// The mode label the channel answers with. The client shows it through its text catalogue, which
// knows it as `tunnelServiceMode` (app/text/catalogue.tsv) and puts in this platform's words and
// the user's language; the two must read the same, and a text test holds them to it. Kept here as
// well because this library is built without Qt and without the client's catalogue.
inline constexpr std::string_view kModeLabel = "Windows Service TUN 模式";
inline constexpr std::string_view kDiagnoseVersion = "sing-box service";
inline constexpr std::string_view kTunnelConfigFileName = "sing-box-config.json";

// Method names.
inline constexpr std::string_view kServiceStatusMethod = "windowsServiceStatus";
inline constexpr std::string_view kInstallServiceMethod = "installWindowsService";
inline constexpr std::string_view kStartTunnelMethod = "startTunnel";
inline constexpr std::string_view kStopTunnelMethod = "stopTunnel";
inline constexpr std::string_view kDiagnoseMethod = "diagnose";

// Error codes of "startTunnel".
inline constexpr std::string_view kArgumentsRequiredCode = "arguments_required";
inline constexpr std::string_view kConfigRequiredCode = "config_required";
inline constexpr std::string_view kServiceUnavailableCode = "windows_tunnel_service_unavailable";
inline constexpr std::string_view kStartFailedCode = "windows_tunnel_start_failed";

// Where the answer of one call goes. Exactly one of the three is called, once.
class ChannelAnswer {
 public:
  virtual ~ChannelAnswer() = default;
  virtual void success(const ChannelValue& value) = 0;
  // An error answer; its details value is always null.
  virtual void error(const std::string& code, const std::string& message) = 0;
  virtual void notImplemented() = 0;
};

// What a call works with; `forThisProcess` is what the runner uses.
struct TunnelChannelContext {
  // The runner's own folder: the service program and the core program lie there.
  std::filesystem::path runnerFolder;
  // The service's socket path or pipe name.
  std::string serviceEndpoint;
  // Whether the installer can run without asking for administrator rights.
  bool alreadyPrivileged = false;
  // Rounds of the wait for the freshly installed service (200 ms wait and 200 ms pause each).
  int readinessRounds = 50;
  // How long a request waits for the service's reply.
  std::chrono::milliseconds replyWait = kServiceReplyWait;

  static TunnelChannelContext forThisProcess();
};

// Handles one call and answers it exactly once. Never throws.
void handleTunnelCall(const std::string& method, const ChannelValue& argument,
                      ChannelAnswer& answer);
void handleTunnelCall(const TunnelChannelContext& context, const std::string& method,
                      const ChannelValue& argument, ChannelAnswer& answer);

// One request and its reply over the service's request channel.
ServiceExchange sendServiceRequest(const TunnelChannelContext& context, std::string_view request);

struct InstallOutcome {
  bool ok = false;
  std::string error;
};
// Installs the service with administrator rights and waits until it accepts connections.
InstallOutcome installTunnelService(const TunnelChannelContext& context);

struct TunnelConfigFile {
  std::filesystem::path path;
  // Set when the file could not be written.
  std::string error;
};
// Writes the configuration text, byte for byte, to the runner's configuration file.
TunnelConfigFile writeTunnelConfig(std::string_view config);
// Removes the runner's configuration file if it exists.
void removeTunnelConfig();

// The core program beside the runner: the first existing candidate, else the first one.
std::filesystem::path locateCoreProgram(const TunnelChannelContext& context);

// The "diagnose" map; `message` is empty when the service answered.
ChannelValue buildDiagnoseResult(const TunnelChannelContext& context, const std::string& message);

}  // namespace nimbo::tunnel
