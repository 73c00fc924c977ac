/*
 * Carries out the version, check and run commands and turns each outcome into an exit code. The
 * test switches come early: testExit may print output and end a command before any configuration
 * is read. A check or run then picks one configuration path and passes it through loadChecked,
 * which prints the problems itself, so its callers just return 1. A run goes on to set up the
 * service log, open the proxy server and serve until a stop signal has been answered.
 */
#include "commands.h"

#include "config_check.h"
#include "config_check_support.h"
#include "core_log.h"
#include "platform.h"
#include "proxy_server.h"
#include "router.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace nimbo::standin {

namespace {

using Clock = std::chrono::steady_clock;

// Taken while the program's statics are initialised, so the time in the "sing-box started" line
// also covers loading the configuration and any start delay.
const auto kProcessStart = Clock::now();

// Sleeps up to `ms`; returns early (true) when a stop signal arrives.
bool sleepUnlessStopped(long long ms) {
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  while (Clock::now() < until) {
    if (stopRequested()) return true;
    // The wait is cut into 10 ms steps because the stop flag is polled: a signal is noticed about
    // 10 ms later at most, not at the end of the whole delay.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Asks once more, so a wait of 0 ms, which skips the loop, still reports a stop that has already
  // been requested.
  return stopRequested();
}

// The delay a stop signal is answered with (NIMBO_STANDIN_KILL_DELAY_MS).
void lingerAfterStop(const TestSwitches& switches) {
  if (switches.killDelayMs > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(switches.killDelayMs));
  }
}

// The test output of the command, and its early exit when one is asked for.
std::optional<int> testExit(const TestSwitches& switches, std::string_view command) {
  if (!switches.actsOn(command)) return std::nullopt;
  // The output is emitted even when no exit code is set; the command then carries on as usual.
  emitTestOutput(switches);
  if (!switches.exitCode) return std::nullopt;
  // A stop during the wait wins over the configured exit code: the command ends with 0 after the
  // kill delay.
  if (sleepUnlessStopped(switches.exitAfterMs)) {
    lingerAfterStop(switches);
    return 0;
  }
  return *switches.exitCode;
}

// -D: the working folder, created when missing, before any configuration is read.
bool enterWorkingDir(const CommandLine& line) {
  if (!line.workingDir) return true;
  std::error_code error;
  // An existing folder is no error here. Once the folder is entered, a relative -c path and the
  // default config.json are looked up inside it.
  std::filesystem::create_directories(*line.workingDir, error);
  if (!error) std::filesystem::current_path(*line.workingDir, error);
  if (error) {
    cliLog(LogLevel::Fatal, "chdir " + *line.workingDir + ": " + error.message());
    return false;
  }
  return true;
}

// The one configuration file of a check or run, or the reason there is none.
std::optional<std::string> configPath(const CommandLine& line) {
  if (!line.directories.empty()) {
    cliLog(LogLevel::Fatal, "the stand-in core reads configuration files given with -c only");
    return std::nullopt;
  }
  if (line.configs.size() > 1) {
    cliLog(LogLevel::Fatal, "the stand-in core reads one configuration file; -c was given " +
                                std::to_string(line.configs.size()) + " times");
    return std::nullopt;
  }
  return line.configs.empty() ? std::string("config.json") : line.configs.front();
}

// Loads and checks; prints the outcome. `run` prefixes build and start failures.
std::optional<Json> loadChecked(const std::string& path, bool forRun) {
  Json config;
  if (auto failure = loadConfig(path, config)) {
    cliLog(LogLevel::Fatal, failure->message);
    return std::nullopt;
  }
  CheckReport report = checkConfig(config, path, forRun);
  for (const std::string& warning : report.warnings) cliLog(LogLevel::Warn, warning);
  // Runs only on a configuration that passed the checks, so an earlier failure is not replaced by
  // this one.
  if (!report.failure && forRun) report.failure = startupFailure(config);
  if (report.failure) {
    for (const std::string& error : report.failure->errors) cliLog(LogLevel::Error, error);
    cliLog(LogLevel::Fatal, forRun ? runFailureText(*report.failure) : report.failure->message);
    return std::nullopt;
  }
  return config;
}

bool isLoopback(const std::string& listen) {
  auto address = parseIpAddress(listen);
  if (!address) return false;
  if (address->v4) return address->bytes[0] == 127;
  for (std::size_t i = 0; i + 1 < 16; ++i) {
    if (address->bytes[i] != 0) return false;
  }
  return address->bytes[15] == 1;
}

// Without a "log" object the defaults of LogSettings stay, apart from the colour; with one, a
// missing level counts as "trace".
LogSettings logSettingsOf(const Json& config, bool color) {
  LogSettings settings;
  settings.color = color;
  auto found = config.find("log");
  if (found == config.end() || !found->is_object()) return settings;
  settings.disabled = found->value("disabled", false);
  settings.timestamp = found->value("timestamp", false);
  settings.level = logLevelFromText(found->value("level", "trace"));
  return settings;
}

// The inbounds `run` serves. Everything else is only logged: a TUN inbound never touches the
// host's interfaces or routes, and the stand-in listens on loopback addresses only.
std::vector<InboundSpec> servedInbounds(const Json& config, std::vector<std::string>& notes) {
  std::vector<InboundSpec> specs;
  auto inbounds = config.find("inbounds");
  if (inbounds == config.end() || !inbounds->is_array()) return specs;
  std::size_t index = 0;
  for (const Json& inbound : *inbounds) {
    InboundSpec inboundSetup;
    inboundSetup.type = inbound.value("type", "");
    // The index advances for skipped inbounds too, so an untagged inbound keeps the tag of its
    // position in the configuration.
    inboundSetup.tag = tagOf(inbound, index++);
    std::string name = "inbound/" + inboundSetup.type + "[" + inboundSetup.tag + "]: ";
    if (inboundSetup.type == "tun") {
      notes.push_back(name + "started at " + inbound.value("interface_name", std::string("tun0")) +
                      " (the stand-in creates no interface and leaves routing alone)");
      continue;
    }
    if (inboundSetup.type != "mixed" && inboundSetup.type != "http" &&
        inboundSetup.type != "socks") {
      notes.push_back(name + "not served by the stand-in core");
      continue;
    }
    inboundSetup.listen = inbound.value("listen", std::string());
    if (!isLoopback(inboundSetup.listen)) {
      notes.push_back(name + "listening on 127.0.0.1 instead of \"" + inboundSetup.listen +
                      "\": the stand-in core serves loopback only");
      inboundSetup.listen = "127.0.0.1";
    }
    inboundSetup.port = inbound.value("listen_port", 0);
    for (const Json& user : inbound.value("users", Json::array())) {
      inboundSetup.users.emplace_back(user.value("username", ""), user.value("password", ""));
    }
    specs.push_back(std::move(inboundSetup));
  }
  return specs;
}

std::string secondsSince(Clock::time_point start) {
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  char text[32];
  std::snprintf(text, sizeof text, "%.2fs", seconds);
  return text;
}

}  // namespace

int versionCommand(const CommandLine& line, const TestSwitches& switches) {
  if (auto code = testExit(switches, "version")) return *code;
  std::string text;
  if (line.nameOnly) {
    text = switches.version + "\n";
  } else {
    text = "sing-box version " + switches.version + "\n\nEnvironment: nimbo-standin " +
           platformName() +
           "\nTags: with_gvisor,with_quic,with_dhcp,with_wireguard,with_utls,with_acme,"
           "with_clash_api\nRevision: standin\nCGO: disabled\n";
  }
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
  return 0;
}

int checkCommand(const CommandLine& line, const TestSwitches& switches) {
  // Stray arguments are refused before the working folder is created or entered, so a mistyped
  // command leaves nothing behind.
  if (!line.arguments.empty()) {
    std::fprintf(stderr, "Error: unknown command \"%s\" for \"sing-box check\"\n",
                 line.arguments.front().c_str());
    return 1;
  }
  if (!enterWorkingDir(line)) return 1;
  if (auto code = testExit(switches, "check")) return *code;
  auto path = configPath(line);
  if (!path) return 1;
  return loadChecked(*path, false) ? 0 : 1;
}

int runCommand(const CommandLine& line, const TestSwitches& switches) {
  if (!enterWorkingDir(line)) return 1;
  if (auto code = testExit(switches, "run")) return *code;
  auto path = configPath(line);
  if (!path) return 1;
  std::optional<Json> config = loadChecked(*path, true);
  if (!config) return 1;

  // Set only after the checks have passed, because the settings come from the configuration;
  // failures up to here go through cliLog.
  setServiceLog(logSettingsOf(*config, switches.color && !line.disableColor));
  if (switches.startDelayMs > 0 && sleepUnlessStopped(switches.startDelayMs)) {
    lingerAfterStop(switches);
    return 0;
  }
  std::vector<std::string> notes;
  // The notes are collected now and logged after the server has opened, so a failed start does not
  // print them.
  std::vector<InboundSpec> specs = servedInbounds(*config, notes);
  Router router(*config);
  ProxyServer server(router, std::move(specs));
  if (auto error = server.open()) {
    cliLog(LogLevel::Fatal, "start service: " + *error);
    return 1;
  }
  for (const std::string& note : notes) serviceLog(LogLevel::Info, note);
  for (const InboundSpec& inbound : server.inbounds()) {
    // An IPv6 address gets brackets to keep its colons apart from the port: "::1" with port 2080
    // is logged as [::1]:2080.
    std::string listen =
        inbound.listen.find(':') != std::string::npos ? "[" + inbound.listen + "]" : inbound.listen;
    serviceLog(LogLevel::Info, "inbound/" + inbound.type + "[" + inbound.tag +
                                   "]: tcp server started at " + listen + ":" +
                                   std::to_string(inbound.port));
  }
  serviceLog(LogLevel::Info, "sing-box started (" + secondsSince(kProcessStart) + ")");

  // Empty until the callback first sees the stop request, then fixed. With a kill delay of 500 the
  // server goes on serving for 500 ms after that moment; with 0 the same call already returns
  // false.
  std::optional<Clock::time_point> closeAt;
  server.serve([&] {
    if (!stopRequested()) return true;
    if (!closeAt) closeAt = Clock::now() + std::chrono::milliseconds(switches.killDelayMs);
    return Clock::now() < *closeAt;
  });
  if (!server.close()) {
    // Connection threads still hold the router and the server; leave without tearing them down.
    std::fflush(nullptr);
    std::_Exit(0);
  }
  return 0;
}

}  // namespace nimbo::standin
