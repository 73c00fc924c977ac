// Runs an outside program (systemctl, pkexec, the service's own installer) to its end with a time
// limit. Never through a shell: the arguments reach the program as they are.
#pragma once

#include <chrono>
#include <string>
#include <vector>

namespace nimbo::tunnel {

struct ProgramResult {
  // The program could be started; when false, `startError` holds the system error.
  bool started = false;
  unsigned long startError = 0;
  // It ended within the time limit (otherwise it was killed).
  bool finished = false;
  // Exit code when it exited normally, 128 + signal number when a signal ended it.
  int exitCode = -1;
  // Standard output and standard error together, at most 64 KiB.
  std::string output;
};

enum class OnTimeout {
  // Kill the program when the time limit passes.
  kill,
  // Stop waiting but let the program go on (it is reaped in the background when it ends).
  leaveRunning,
};

// `argv[0]` is looked up on PATH when it holds no slash. Standard input is /dev/null.
ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         OnTimeout onTimeout = OnTimeout::kill);

}  // namespace nimbo::tunnel
