// The three commands of the stand-in core. Each returns the process exit code.
#pragma once

#include "test_switches.h"

#include <optional>
#include <string>
#include <vector>

namespace nimbo::standin {

struct CommandLine {
  std::string command;                    // "run", "check", "version", ... or empty
  std::vector<std::string> arguments;     // positional arguments after the command
  std::vector<std::string> configs;       // -c / --config, in order
  std::vector<std::string> directories;   // -C / --config-directory (not supported)
  std::optional<std::string> workingDir;  // -D / --directory
  bool disableColor = false;
  bool help = false;
  bool nameOnly = false;  // version -n
};

int versionCommand(const CommandLine& line, const TestSwitches& switches);
int checkCommand(const CommandLine& line, const TestSwitches& switches);
int runCommand(const CommandLine& line, const TestSwitches& switches);

}  // namespace nimbo::standin
