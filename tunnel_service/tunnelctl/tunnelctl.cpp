/*
 * Turns a command line into one tunnel channel call and prints its answer as JSON. The words after
 * the method are read in pairs into a single argument, which goes with the method to
 * handleTunnelCall; the answer object passed along prints whichever reply it receives and
 * remembers the matching exit code. Bad usage ends the run before any call is made, with its text
 * on standard error, so standard output carries only answers.
 */
#include "tunnel_service/tunnelctl/tunnelctl.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "tunnel_link/tunnel_channel.h"
#include "tunnel_link/tunnel_paths.h"

namespace nimbo::tunnel {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kUsageError = 64;

constexpr const char* kUsage =
    "usage: nimbo_tunnelctl METHOD [options]\n"
    "  METHOD: windowsServiceStatus | installWindowsService | startTunnel | stopTunnel | "
    "diagnose\n"
    "  --config FILE        startTunnel: the core configuration, read from FILE\n"
    "  --config-text TEXT   startTunnel: the core configuration as text\n"
    "  --node TAG           startTunnel: the selected node tag\n"
    "  --argument JSON      the call's argument as JSON (replaces the options above)\n"
    "The answer is printed as JSON: {\"ok\":true,\"value\":...} or "
    "{\"ok\":false,\"code\":...,\"message\":...}.\n";

class PrintedAnswer : public ChannelAnswer {
 public:
  void success(const ChannelValue& value) override {
    print(Json{{"ok", true}, {"value", value.toJson()}});
    exitCode_ = 0;
  }
  void error(const std::string& code, const std::string& message) override {
    print(Json{{"ok", false}, {"code", code}, {"message", message}});
    exitCode_ = 1;
  }
  void notImplemented() override {
    print(Json{{"ok", false}, {"notImplemented", true}});
    exitCode_ = 2;
  }
  int exitCode() const { return exitCode_; }

 private:
  static void print(const Json& answer) {
    // Bytes that are not valid UTF-8 are replaced in the output; the strict handler would throw
    // here instead.
    const std::string text = answer.dump(2, ' ', false, Json::error_handler_t::replace);
    std::fprintf(stdout, "%s\n", text.c_str());
  }
  // Stays 1 if the call returns without giving an answer, so silence does not count as success.
  int exitCode_ = 1;
};

int usage(const std::string& problem) {
  std::fprintf(stderr, "nimbo_tunnelctl: %s\n%s", problem.c_str(), kUsage);
  return kUsageError;
}

}  // namespace

int runTunnelCtl(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments.front() == "--help") return usage("a method is required");
  const std::string& method = arguments.front();
  ChannelValue::Map options;
  bool any = false;
  std::optional<ChannelValue> explicitArgument;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& option = arguments[i];
    // Options come in pairs: with "startTunnel --node a", i is 1 at the option, moves to 2 for the
    // value, and the loop goes on at 3.
    if (i + 1 >= arguments.size()) return usage(option + " needs a value");
    const std::string& value = arguments[++i];
    if (option == "--config") {
      std::ifstream file(pathFromUtf8(value), std::ios::binary);
      if (!file) return usage("cannot read " + value);
      std::ostringstream text;
      text << file.rdbuf();
      options["config"] = text.str();
    } else if (option == "--config-text") {
      // Shares its key with --config, so the later of the two wins.
      options["config"] = value;
    } else if (option == "--node") {
      options["selectedNodeTag"] = value;
    } else if (option == "--argument") {
      // With exceptions turned off, bad JSON comes back as a discarded value.
      const Json json = Json::parse(value, nullptr, false);
      if (json.is_discarded()) return usage("--argument is not valid JSON");
      explicitArgument = ChannelValue::fromJson(json);
    } else {
      return usage("unknown option " + option);
    }
    any = true;
  }
  // Without options the argument is a default ChannelValue, not an empty map.
  const ChannelValue argument =
      explicitArgument ? *explicitArgument : (any ? ChannelValue(options) : ChannelValue());
  PrintedAnswer answer;
  handleTunnelCall(method, argument, answer);
  return answer.exitCode();
}

}  // namespace nimbo::tunnel
