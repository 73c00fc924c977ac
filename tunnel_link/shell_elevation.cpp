#include "tunnel_link/shell_elevation.h"

namespace nimbo::tunnel::win32 {

ElevatedRun runAsAdministrator(Calls& calls, const std::string& program,
                               const std::string& argument, std::chrono::milliseconds wait) {
  ElevatedRun run;
  // The shell may hand the verb to extensions that use COM, so the calling thread (a worker of
  // the runner's) initialises it for the call.
  const bool comOwed = calls.initializeCom();
  const ShellRun shell = calls.shellRunAs(program, argument);
  if (comOwed) calls.uninitializeCom();
  if (!shell.started) {
    run.error = shell.error;
    run.declined = shell.error == kErrorCancelled;
    return run;
  }
  run.started = true;
  if (shell.process) {
    // An installer that ended within the wait says by its exit code whether it installed.
    Dword code = 0;
    if (calls.waitFor(shell.process, static_cast<Dword>(wait.count())) &&
        calls.processExitCode(shell.process, code)) {
      run.finished = true;
      run.exitCode = static_cast<int>(code);
    }
    calls.closeHandle(shell.process);
  }
  return run;
}

}  // namespace nimbo::tunnel::win32
