// What `check` (and `run`, before it serves anything) finds wrong with a configuration, in the
// message shapes of the real core. The stand-in checks the parts the client generates and, as
// the real core does when it starts, the references between them: `check` lets a reference to
// a missing outbound or rule set pass, `run` refuses it.
#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace nimbo::standin {

using Json = nlohmann::ordered_json;

// Where the real core would have failed; decides the prefix `run` puts before the message.
enum class FailureStage {
  Decode,  // reading the file: "decode config at FILE: ..." in both commands
  Create,  // building the box: `run` prefixes "create service: "
  Start,   // starting it: `run` prefixes "start service: "
  Note,    // a deprecation note turned fatal: ERROR lines, then the FATAL line, no prefix
};

struct ConfigFailure {
  FailureStage stage = FailureStage::Create;
  std::string message;              // the FATAL text, without the run prefix
  std::vector<std::string> errors;  // ERROR lines printed before it
};

struct CheckReport {
  std::optional<ConfigFailure> failure;
  std::vector<std::string> warnings;  // WARN lines (deprecations allowed by the environment)
};

// Reads the file (or standard input for "stdin") and parses it. The failure is a read or
// decode failure; on success `config` holds the root object.
std::optional<ConfigFailure> loadConfig(const std::string& path, Json& config);

// Parses configuration text that was read from `path` (the path only names it in messages).
std::optional<ConfigFailure> parseConfigText(const std::string& path, const std::string& text,
                                             Json& config);

// Everything `check` verifies on a parsed configuration, and with `forRun` also what the real
// core only meets when it starts the box (missing references and defaults). `path` only names
// the file in decode messages. ENABLE_DEPRECATED_<NAME>=true in the environment turns the
// matching fatal deprecation note into a warning, as with the real core.
CheckReport checkConfig(const Json& config, const std::string& path, bool forRun = false);

// Failures the real core only meets when it starts, which `check` therefore lets pass
// (a DNS server whose detour is a direct outbound without dial settings).
std::optional<ConfigFailure> startupFailure(const Json& config);

// The text `run` prints after "FATAL[0000] " for a failure.
std::string runFailureText(const ConfigFailure& failure);

}  // namespace nimbo::standin
