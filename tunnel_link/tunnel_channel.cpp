/*
 * Answers the runner's method calls about the tunnel by combining service manager queries,
 * requests to the service and an elevated installer. A call is wrapped so that it gets one answer,
 * then dispatched by method name. Starting writes the config to a file, sends the service the
 * paths, and installs the service and retries once if it could not be reached. That config file
 * has a fixed name in the runner's config folder, which is how a later stop finds and removes it.
 */
#include "tunnel_link/tunnel_channel.h"

#include <exception>
#include <string>
#include <string_view>
#include <thread>

#include "tunnel_link/elevation.h"
#include "tunnel_link/private_file.h"
#include "tunnel_link/protocol.h"
#include "tunnel_link/service_control.h"
#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"

namespace nimbo::tunnel {

namespace {

constexpr auto kInstallerWait = std::chrono::milliseconds(30000);
constexpr auto kReadinessWait = std::chrono::milliseconds(200);
constexpr auto kReadinessPause = std::chrono::milliseconds(200);
constexpr auto kStatusReadyWait = std::chrono::milliseconds(100);

// Keeps the promise of one answer per call, whatever the handler does.
class OnceAnswer : public ChannelAnswer {
 public:
  explicit OnceAnswer(ChannelAnswer& target) : target_(target) {}
  void success(const ChannelValue& value) override {
    // The flag is set only after the target returns. If the target throws, answered_ stays false
    // and the catch blocks in handleTunnelCall can still send an error.
    if (!answered_) target_.success(value);
    answered_ = true;
  }
  void error(const std::string& code, const std::string& message) override {
    if (!answered_) target_.error(code, message);
    answered_ = true;
  }
  void notImplemented() override {
    if (!answered_) target_.notImplemented();
    answered_ = true;
  }
  bool answered() const { return answered_; }

 private:
  ChannelAnswer& target_;
  bool answered_ = false;
};

bool pathExists(const std::filesystem::path& path) {
  std::error_code error;
  // The error_code overload does not throw on a failed lookup; the path then counts as missing.
  return std::filesystem::exists(path, error);
}

std::filesystem::path tunnelConfigPathOrEmpty() {
  const FolderResult folder = prepareRunnerConfigFolder();
  // Without the check, an empty folder joined with the file name would give a relative path, and
  // removal would act on the current directory.
  return folder.path.empty() ? std::filesystem::path() : folder.path / kTunnelConfigFileName;
}

// The three flags are gathered separately: a service can be running according to its manager and
// not yet accept connections, which is what ready tells.
void answerServiceStatus(const TunnelChannelContext& context, ChannelAnswer& answer) {
  const ServiceState state = queryServiceState();
  const bool ready = waitForServiceReady(context.serviceEndpoint, kStatusReadyWait);
  answer.success(ChannelValue::Map{{"installed", state.installed},
                                   {"running", state.running},
                                   {"ready", ready},
                                   {"modeLabel", std::string(kModeLabel)}});
}

void answerInstall(const TunnelChannelContext& context, ChannelAnswer& answer) {
  // The state is queried after the attempt so that the answer shows its effect. A failed install
  // is still a success answer, with ok false and the reason under "error".
  const InstallOutcome outcome = installTunnelService(context);
  const ServiceState state = queryServiceState();
  ChannelValue::Map result{
      {"ok", outcome.ok}, {"installed", state.installed}, {"running", state.running}};
  if (!outcome.ok && !outcome.error.empty()) result.emplace("error", outcome.error);
  answer.success(result);
}

void answerStart(const TunnelChannelContext& context, const ChannelValue& argument,
                 ChannelAnswer& answer) {
  if (!argument.isMap()) {
    answer.error(std::string(kArgumentsRequiredCode), "Tunnel arguments are required.");
    return;
  }
  const std::string config = argument.stringAt("config");
  const std::string selectedNodeTag = argument.stringAt("selectedNodeTag");
  // Both argument checks come before the file is written, so a bad call leaves an existing config
  // untouched.
  if (config.empty()) {
    answer.error(std::string(kConfigRequiredCode), "sing-box config is required.");
    return;
  }
  const TunnelConfigFile file = writeTunnelConfig(config);
  if (!file.error.empty()) {
    // Starting the core on a missing or stale file would fail later and less clearly.
    answer.error(std::string(kStartFailedCode), file.error);
    return;
  }
  // The service gets the path of the config, not its text, so the file must be complete before the
  // request is sent.
  const std::string request = buildStartRequest(
      pathToUtf8(file.path), pathToUtf8(locateCoreProgram(context)), selectedNodeTag);

  ServiceExchange exchange = sendServiceRequest(context, request);
  // Only a service that cannot be reached is (re)installed; one that took the request and did
  // not answer in time, or that stayed busy, is there, and reinstalling would end whatever it is
  // doing.
  if (!exchange.ok && (exchange.delivered || exchange.busy)) {
    // Each failure return from here on removes the config just written; after a successful start
    // it stays until the stop call.
    removeFileQuietly(file.path);
    answer.error(std::string(kServiceUnavailableCode), exchange.error);
    return;
  }
  if (!exchange.ok) {
    const InstallOutcome installed = installTunnelService(context);
    if (!installed.ok) {
      removeFileQuietly(file.path);
      answer.error(std::string(kServiceUnavailableCode), installed.error);
      return;
    }
    // The same request is sent once more after the install. A second failure is final whatever its
    // kind, so there is no install loop.
    exchange = sendServiceRequest(context, request);
    if (!exchange.ok) {
      removeFileQuietly(file.path);
      answer.error(std::string(kServiceUnavailableCode), exchange.error);
      return;
    }
  }
  // The exchange worked but the service refused the start. Its reply text becomes the error
  // message, under the start-failed code rather than the unavailable one.
  if (!isOkReply(exchange.reply)) {
    removeFileQuietly(file.path);
    answer.error(std::string(kStartFailedCode), exchange.reply);
    return;
  }
  answer.success(ChannelValue::Map{
      {"activeNode", selectedNodeTag.empty() ? std::string("proxy") : selectedNodeTag},
      {"modeLabel", std::string(kModeLabel)},
      {"warning", nullptr}});
}

// The outcome of the request is not looked at: the config is removed and the call succeeds even
// when no service is there to stop. The removal comes after the exchange has ended.
void answerStop(const TunnelChannelContext& context, ChannelAnswer& answer) {
  sendServiceRequest(context, "stop\n");
  removeTunnelConfig();
  answer.success(nullptr);
}

void answerDiagnose(const TunnelChannelContext& context, ChannelAnswer& answer) {
  const ServiceExchange exchange = sendServiceRequest(context, "status\n");
  // An empty message is how buildDiagnoseResult learns that the service answered; the content of
  // the reply is not used.
  answer.success(buildDiagnoseResult(context, exchange.ok ? std::string() : exchange.error));
}

void dispatch(const TunnelChannelContext& context, const std::string& method,
              const ChannelValue& argument, ChannelAnswer& answer) {
  if (method == kServiceStatusMethod) {
    answerServiceStatus(context, answer);
  } else if (method == kInstallServiceMethod) {
    answerInstall(context, answer);
  } else if (method == kStartTunnelMethod) {
    answerStart(context, argument, answer);
  } else if (method == kStopTunnelMethod) {
    answerStop(context, answer);
  } else if (method == kDiagnoseMethod) {
    answerDiagnose(context, answer);
  } else {
    // An unknown method name is reported as not implemented, which callers can tell apart from a
    // failed call.
    answer.notImplemented();
  }
}

}  // namespace

TunnelChannelContext TunnelChannelContext::forThisProcess() {
  TunnelChannelContext context;
  context.runnerFolder = executablePath().parent_path();
  context.serviceEndpoint = defaultServiceEndpoint();
  context.alreadyPrivileged = runningPrivileged();
  return context;
}

// The outer try covers building the context, which happens before the other overload can catch
// anything. An exception there also becomes a start-failed answer.
void handleTunnelCall(const std::string& method, const ChannelValue& argument,
                      ChannelAnswer& answer) {
  OnceAnswer once(answer);
  try {
    handleTunnelCall(TunnelChannelContext::forThisProcess(), method, argument, once);
  } catch (const std::exception& failure) {
    once.error(std::string(kStartFailedCode), failure.what());
  }
}

void handleTunnelCall(const TunnelChannelContext& context, const std::string& method,
                      const ChannelValue& argument, ChannelAnswer& answer) {
  // This overload can be called directly, so it wraps the answer itself; a second wrapper around
  // an already wrapped answer changes nothing.
  OnceAnswer once(answer);
  try {
    dispatch(context, method, argument, once);
  } catch (const std::exception& failure) {
    once.error(std::string(kStartFailedCode), failure.what());
  } catch (...) {
    once.error(std::string(kStartFailedCode), "Unexpected failure in the tunnel channel.");
  }
  // Every path above answers; this only guards against a path that forgot to.
  if (!once.answered()) once.error(std::string(kStartFailedCode), "The call was not answered.");
}

ServiceExchange sendServiceRequest(const TunnelChannelContext& context, std::string_view request) {
  return exchangeWithService(context.serviceEndpoint, request, context.replyWait);
}

namespace {

// Why the installer refused, in its own words: the lines it printed without its program prefix.
std::string installerReason(const ElevatedRun& run) {
  constexpr std::string_view kPrefix = "nimbo_tunnel_service: ";
  constexpr std::size_t kMaxReason = 1000;
  // Lines are joined with "; " and blank ones dropped: "nimbo_tunnel_service: no
  // systemd\r\n\nstopped\n" becomes "no systemd; stopped".
  std::string reason;
  std::size_t start = 0;
  while (start < run.output.size()) {
    std::size_t end = run.output.find('\n', start);
    if (end == std::string::npos) end = run.output.size();
    std::string_view line(run.output.data() + start, end - start);
    // Moves past the newline before the line is examined, so the continue below cannot loop on a
    // blank line. For a last line without a newline it ends the loop.
    start = end + 1;
    if (line.substr(0, kPrefix.size()) == kPrefix) line.remove_prefix(kPrefix.size());
    while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.remove_suffix(1);
    if (line.empty()) continue;
    if (!reason.empty()) reason += "; ";
    reason += line;
  }
  if (reason.size() > kMaxReason) reason.resize(kMaxReason);
  // An installer that printed nothing still yields a reason, for example "the installer ended with
  // exit code 3".
  if (reason.empty()) reason = "the installer ended with exit code " + std::to_string(run.exitCode);
  return reason;
}

}  // namespace

InstallOutcome installTunnelService(const TunnelChannelContext& context) {
  const std::filesystem::path program = context.runnerFolder / serviceProgramFileName();
  // Checked before elevation, so the user is not asked for consent to run a program that is not
  // there.
  if (!pathExists(program)) {
    return {false, serviceProgramFileName() + " is missing from the app bundle."};
  }
  const ElevatedRun run =
      runElevated(program, "--install", context.alreadyPrivileged, kInstallerWait);
  if (!run.started) {
    if (run.declined) {
      return {false,
              "Administrator permission was declined; the Nimbo tunnel service could not be "
              "installed." +
                  systemErrorSuffix(run.error)};
    }
    return {false, "Failed to elevate to install the Nimbo tunnel service." +
                       systemErrorSuffix(run.error)};
  }
  // An installer that refused (folders not owned by root, no systemd) has said why; waiting for
  // a service it never set up would only hide that.
  if (run.finished && run.exitCode != 0) {
    return {false, "The Nimbo tunnel service could not be installed: " + installerReason(run)};
  }
  // An installer still running after its 30 s wait also gets here, since only a finished one has
  // an exit code to judge. A round lasts up to about 400 ms, 200 of waiting and 200 of pause. The
  // pause matters when the wait returns at once, as it does on Windows for a pipe that does not
  // exist yet.
  for (int round = 0; round < context.readinessRounds; ++round) {
    if (waitForServiceReady(context.serviceEndpoint, kReadinessWait)) return {true, {}};
    std::this_thread::sleep_for(kReadinessPause);
  }
  return {false, "The Nimbo tunnel service was installed but did not become ready."};
}

// An empty error means the file was written. When the folder cannot be prepared, the path is empty
// and the folder's error is passed on.
TunnelConfigFile writeTunnelConfig(std::string_view config) {
  const FolderResult folder = prepareRunnerConfigFolder();
  if (folder.path.empty()) return {{}, folder.error};
  TunnelConfigFile file{folder.path / kTunnelConfigFileName, {}};
  file.error = writePrivateFile(file.path, config);
  return file;
}

void removeTunnelConfig() {
  const std::filesystem::path path = tunnelConfigPathOrEmpty();
  if (!path.empty()) removeFileQuietly(path);
}

std::filesystem::path locateCoreProgram(const TunnelChannelContext& context) {
  const auto candidates = coreProgramCandidates(context.runnerFolder);
  for (const auto& candidate : candidates) {
    if (pathExists(candidate)) return candidate;
  }
  // With no candidate on disk the first one is returned anyway, so requests and diagnosis still
  // name a path. This relies on the candidate list not being empty.
  return candidates.front();
}

// The message alone decides the result: empty means available, while other text makes it
// unavailable and fills both "recentLogs" and "error".
ChannelValue buildDiagnoseResult(const TunnelChannelContext& context, const std::string& message) {
  ChannelValue::Map result{
      {"available", message.empty()},
      {"modeLabel", std::string(kModeLabel)},
      {"binaryPath", pathToUtf8(locateCoreProgram(context))},
      {"version", std::string(kDiagnoseVersion)},
      {"recentLogs",
       message.empty() ? std::string("Windows tunnel service is reachable.") : message}};
  if (!message.empty()) result.emplace("error", message);
  return result;
}

}  // namespace nimbo::tunnel
