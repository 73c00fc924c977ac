// nimbo_standin_core — a local stand-in for the proxy core `sing-box`, covering the part of its
// command line the client relies on:
//
//   nimbo_standin_core version [-n]
//   nimbo_standin_core check [-c FILE] [-D DIR] [--disable-color]
//   nimbo_standin_core run   [-c FILE] [-D DIR] [--disable-color]
//
// Flags may come before or after the command, as with the real core. FILE defaults to
// config.json, "stdin" reads standard input; -D enters DIR (creating it) before anything is
// read. One -c only; -C (configuration folders) is not supported.
//
// version: "sing-box version <V>", a blank line, then Environment/Tags/Revision/CGO lines on
//   stdout; -n prints <V> alone. Exit 0.
// check: validates without serving. Success: exit 0, nothing on stdout. Failure: one line
//   "FATAL[0000] <message>" on stderr (deprecation notes add an ERROR line before it), exit 1.
//   Messages follow the real core: "decode config at FILE: ..." for syntax, types, unknown or
//   removed fields and duplicate inbound/outbound tags, "initialize inbound[0]: ...",
//   "initialize router: duplicate rule-set tag: X" and so on (config_check.cpp). Unknown
//   outbound types are accepted. As with the real core, references that are only resolved
//   when the box starts (group members, detours, rule sets, the defaults) pass here.
// run: checks the same way and resolves those references ("default outbound not found: X",
//   "dependency[X] not found for outbound[Y]"; build failures get "create service: ", start
//   failures "start service: " in front), then serves every mixed/http/socks inbound on its listen
//   address and port: HTTP CONNECT, plain HTTP with absolute URIs, and SOCKS5 CONNECT
//   (user/password when the inbound lists "users"). Connections follow the route rules and
//   route.final to a direct connection, a block, or the socks/http node a selector points at; other
//   node types are carried direct. Listen addresses other than loopback are replaced by 127.0.0.1.
//   A TUN inbound is only logged. Logs go to stderr in the core's shape ("INFO[0000] sing-box
//   started (0.01s)"). SIGTERM or SIGINT end it with exit code 0; SIGHUP is ignored.
//
// Test switches (environment variables; all optional):
//   NIMBO_STANDIN_COMMANDS=run,check,version  commands the output and exit switches below act
//       on (default: run).
//   NIMBO_STANDIN_OUTPUT=TEXT        written at the start of those commands; \n, \r, \t, \e,
//       \\ and \xHH are resolved.
//   NIMBO_STANDIN_OUTPUT_FILE=PATH   the file's bytes are written after OUTPUT.
//   NIMBO_STANDIN_OUTPUT_BYTES=N     N bytes of log-like noise lines, after the above.
//   NIMBO_STANDIN_INVALID_UTF8=1     a log line holding invalid UTF-8 sequences, after the above.
//   NIMBO_STANDIN_OUTPUT_STREAM=stdout|stderr  where those go (default: stderr).
//   NIMBO_STANDIN_EXIT_CODE=N        after the output, wait NIMBO_STANDIN_EXIT_AFTER_MS
//       (default 100) and exit with N, without reading the configuration or serving anything.
//       A stop signal during the wait ends it with 0 instead.
//   NIMBO_STANDIN_CHECK_COLOR=1      level names in ANSI colour ("\x1b[31mFATAL\x1b[0m[0000]
//       ..."), as a terminal build prints them, unless --disable-color is given.
//   NIMBO_STANDIN_KILL_DELAY_MS=N    on SIGTERM/SIGINT keep running N more milliseconds before
//       exiting; a huge value makes SIGKILL the only way to end it.
//   NIMBO_STANDIN_START_DELAY_MS=N   run: the inbounds open and "sing-box started" is logged only
//       N milliseconds after the configuration was read, as by a slow start.
//   NIMBO_STANDIN_VERSION=V          the version text (default 1.12.99-standin).
//   NIMBO_STANDIN_RECORD=FILE        append one JSON line per invocation:
//       {"argv": [...], "cwd": "...", "env": [sorted variable names, never values]}.
//   ENABLE_DEPRECATED_LEGACY_DNS_SERVERS / ENABLE_DEPRECATED_OUTBOUND_DNS_RULE_ITEM=true turn
//       the matching fatal deprecation note into a warning, as with the real core.
// A malformed switch value is reported on stderr and ends the program with exit code 2.
#include "commands.h"
#include "core_log.h"
#include "platform.h"
#include "test_switches.h"

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

using nimbo::standin::CommandLine;

constexpr const char* kUsage =
    "Usage:\n"
    "  sing-box [command]\n\n"
    "Available Commands:\n"
    "  check       Check configuration\n"
    "  run         Run service\n"
    "  version     Print current version of sing-box\n\n"
    "Flags:\n"
    "  -c, --config stringArray             set configuration file path\n"
    "  -C, --config-directory stringArray   set configuration directory path\n"
    "  -D, --directory string               set working directory\n"
    "      --disable-color                  disable color output\n"
    "  -h, --help                           help for sing-box\n";

// Reads the command line the way the real core's flag parser does; an error is the text that
// follows "Error: ".
bool parseCommandLine(const std::vector<std::string>& args, CommandLine& line, std::string& error) {
  bool flagsEnded = false;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (flagsEnded || arg.size() < 2 || arg[0] != '-') {
      if (line.command.empty()) {
        line.command = arg;
      } else {
        line.arguments.push_back(arg);
      }
      continue;
    }
    if (arg == "--") {
      flagsEnded = true;
      continue;
    }
    bool longForm = arg[1] == '-';
    std::string name = longForm ? arg.substr(2) : arg.substr(1, 1);
    std::optional<std::string> attached;
    if (longForm && name.find('=') != std::string::npos) {
      attached = name.substr(name.find('=') + 1);
      name = name.substr(0, name.find('='));
    } else if (!longForm && arg.size() > 2) {
      attached = arg.substr(arg[2] == '=' ? 3 : 2);
    }
    auto value = [&](std::string& into) {
      if (attached) {
        into = *attached;
        return true;
      }
      if (i + 1 >= args.size()) {
        error = longForm ? "flag needs an argument: --" + name
                         : "flag needs an argument: '" + name + "' in -" + name;
        return false;
      }
      into = args[++i];
      return true;
    };
    if (name == "c" || name == "config") {
      if (!value(line.configs.emplace_back())) return false;
    } else if (name == "C" || name == "config-directory") {
      if (!value(line.directories.emplace_back())) return false;
    } else if (name == "D" || name == "directory") {
      if (!value(line.workingDir.emplace())) return false;
    } else if (longForm && name == "disable-color") {
      line.disableColor = true;
    } else if (name == "h" || name == "help") {
      line.help = true;
    } else if (name == "n" || name == "name") {
      line.nameOnly = true;
    } else {
      error =
          longForm ? "unknown flag: --" + name : "unknown shorthand flag: '" + name + "' in " + arg;
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace nimbo::standin;
  initPlatform();
  std::vector<std::string> args(argv, argv + argc);

  TestSwitches switches;
  if (auto error = readTestSwitches(switches)) {
    std::fprintf(stderr, "nimbo_standin_core: %s\n", error->c_str());
    return 2;
  }
  if (switches.recordFile) appendRecord(*switches.recordFile, args);

  CommandLine line;
  std::string error;
  if (!parseCommandLine(args, line, error)) {
    std::fprintf(stderr, "Error: %s\nRun 'sing-box --help' for usage.\n", error.c_str());
    return 1;
  }
  setCliColor(switches.color && !line.disableColor);
  if (line.help || line.command.empty() || line.command == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (line.command == "version") return versionCommand(line, switches);
  if (line.command == "check") return checkCommand(line, switches);
  if (line.command == "run") return runCommand(line, switches);
  std::fprintf(stderr,
               "Error: unknown command \"%s\" for \"sing-box\"\nRun 'sing-box --help' for usage.\n",
               line.command.c_str());
  return 1;
}
