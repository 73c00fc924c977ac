// One running core program: started with its output in the log file, watched, and ended.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace nimbo::tunnel {

struct CoreLaunch {
  std::filesystem::path program;
  std::filesystem::path configPath;
  // Where the core starts; the service's own working folder when empty.
  std::filesystem::path workingFolder;
  // The core's standard output and standard error; its output is not redirected when empty or
  // when the file cannot be created.
  std::filesystem::path logPath;
  // The whole environment of the core, "NAME=value" each.
  std::vector<std::string> environment;
};

class CoreProcess {
 public:
  // Starts the core as `program run -c configPath`; null, with the system error in `error`,
  // when the process cannot be created.
  static std::unique_ptr<CoreProcess> start(const CoreLaunch& launch, unsigned long& error);

  // Ends a core that still runs (see terminate) and releases it.
  ~CoreProcess();
  CoreProcess(const CoreProcess&) = delete;
  CoreProcess& operator=(const CoreProcess&) = delete;

  // Whether the process has ended, without waiting.
  bool hasEnded();
  // Waits up to `wait` for the process to end; true when it has.
  bool waitForEnd(std::chrono::milliseconds wait);
  // The exit code once ended (the same 32 bits read as unsigned). Linux: the exit status, or 128
  // plus the signal number that ended it.
  unsigned long exitCode() const;
  // Asks the process to end and waits up to `grace`, then ends it by force. Linux: SIGTERM to its
  // process group, then SIGKILL; Windows: TerminateProcess with exit code 0.
  void terminate(std::chrono::milliseconds grace);
  long processId() const;

  struct Handle;

 private:
  explicit CoreProcess(std::unique_ptr<Handle> handle);
  std::unique_ptr<Handle> handle_;
};

// The lastMessage text for a failed process creation: "CreateProcess failed with Win32 error N"
// on Windows, "posix_spawn failed with <errno text> (errno N)" on Linux.
std::string coreStartFailureMessage(unsigned long error);

}  // namespace nimbo::tunnel
