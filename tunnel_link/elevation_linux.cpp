#include <unistd.h>

#include <cerrno>

#include "tunnel_link/elevation.h"
#include "tunnel_link/run_program.h"
#include "tunnel_link/system_error.h"

namespace nimbo::tunnel {

namespace {

// pkexec's own exit codes: the authentication dialog was dismissed, or authorisation failed.
constexpr int kPkexecDismissed = 126;
constexpr int kPkexecNotAuthorized = 127;

}  // namespace

bool runningPrivileged() { return geteuid() == 0; }

ElevatedRun runElevated(const std::filesystem::path& program, const std::string& argument,
                        bool alreadyPrivileged, std::chrono::milliseconds wait) {
  std::vector<std::string> argv;
  if (!alreadyPrivileged) argv.push_back("pkexec");
  argv.push_back(program.string());
  argv.push_back(argument);
  // The user may still be typing a password when the wait is over: the prompt is left alone.
  const ProgramResult result = runProgram(argv, wait, OnTimeout::leaveRunning);
  ElevatedRun run;
  if (!result.started) {
    run.error = result.startError;
    return run;
  }
  if (!alreadyPrivileged && result.finished) {
    if (result.exitCode == kPkexecDismissed) {
      run.declined = true;
      run.error = cancelledErrorCode();
      return run;
    }
    if (result.exitCode == kPkexecNotAuthorized) {
      run.error = EACCES;
      return run;
    }
  }
  run.started = true;
  run.finished = result.finished;
  run.exitCode = result.exitCode;
  run.output = result.output;
  return run;
}

}  // namespace nimbo::tunnel
