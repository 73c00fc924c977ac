// Running the service program with administrator rights to install it.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>

namespace nimbo::tunnel {

struct ElevatedRun {
  // The program was started (with rights); when false, see `declined` and `error`.
  bool started = false;
  // The user turned the administrator prompt down.
  bool declined = false;
  // System error of the failed start (the platform's "cancelled" code when declined).
  unsigned long error = 0;
  // The program ended within the wait (known on Linux only); then its exit code and what it
  // printed, standard output and standard error together.
  bool finished = false;
  int exitCode = -1;
  std::string output;
};

// Starts `program` with the one argument `argument` with administrator rights and waits up to
// `wait` for it to end. Linux: through pkexec, or directly when
// `alreadyPrivileged`; Windows: the shell's "runas" verb, which shows the consent prompt.
ElevatedRun runElevated(const std::filesystem::path& program, const std::string& argument,
                        bool alreadyPrivileged, std::chrono::milliseconds wait);

// Whether this process already has administrator rights (root).
bool runningPrivileged();

}  // namespace nimbo::tunnel
