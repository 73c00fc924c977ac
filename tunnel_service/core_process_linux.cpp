#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tunnel_link/system_error.h"
#include "tunnel_service/core_process.h"

namespace nimbo::tunnel {

namespace {

constexpr auto kPollInterval = std::chrono::milliseconds(5);

unsigned long decodeStatus(int status) {
  if (WIFEXITED(status)) return static_cast<unsigned long>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return 128ul + static_cast<unsigned long>(WTERMSIG(status));
  return 0;
}

}  // namespace

struct CoreProcess::Handle {
  pid_t pid = -1;
  bool reaped = false;
  unsigned long exitCode = 0;

  bool poll() {
    if (reaped) return true;
    int status = 0;
    pid_t done = -1;
    do {
      done = waitpid(pid, &status, WNOHANG);
    } while (done < 0 && errno == EINTR);
    if (done == pid) {
      reaped = true;
      exitCode = decodeStatus(status);
    } else if (done < 0) {
      // Not our child any more (someone else reaped it): it has ended, code unknown.
      reaped = true;
    }
    return reaped;
  }
};

std::unique_ptr<CoreProcess> CoreProcess::start(const CoreLaunch& launch, unsigned long& error) {
  int logFd = -1;
  if (!launch.logPath.empty()) {
    logFd = open(launch.logPath.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (logFd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, logFd, STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, logFd, STDERR_FILENO);
  }
  // Nothing of the service but the three standard streams: not its socket, not a client's
  // connection, not what the service itself inherited. The log file is on 1 and 2 by now.
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
  if (!launch.workingFolder.empty()) {
    posix_spawn_file_actions_addchdir_np(&actions, launch.workingFolder.c_str());
  }
  // The service blocks its stop signals for its signal thread; the core gets the defaults, and a
  // process group of its own so that a terminal's Ctrl-C reaches only the service, which then
  // ends the core itself.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigfillset(&defaults);
  sigdelset(&defaults, SIGKILL);
  sigdelset(&defaults, SIGSTOP);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

  const std::string program = launch.program.string();
  const std::string config = launch.configPath.string();
  std::vector<char*> argv = {const_cast<char*>(program.c_str()), const_cast<char*>("run"),
                             const_cast<char*>("-c"), const_cast<char*>(config.c_str()), nullptr};
  std::vector<char*> envp;
  envp.reserve(launch.environment.size() + 1);
  for (const std::string& entry : launch.environment)
    envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  pid_t pid = -1;
  const int spawnError =
      posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (logFd >= 0) close(logFd);
  if (spawnError != 0) {
    error = static_cast<unsigned long>(spawnError);
    return nullptr;
  }
  auto handle = std::make_unique<Handle>();
  handle->pid = pid;
  return std::unique_ptr<CoreProcess>(new CoreProcess(std::move(handle)));
}

CoreProcess::CoreProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

CoreProcess::~CoreProcess() {
  if (!handle_->poll()) terminate(std::chrono::milliseconds(5000));
}

bool CoreProcess::hasEnded() { return handle_->poll(); }

bool CoreProcess::waitForEnd(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (!handle_->poll()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(kPollInterval);
  }
  return true;
}

unsigned long CoreProcess::exitCode() const { return handle_->exitCode; }

long CoreProcess::processId() const { return handle_->pid; }

void CoreProcess::terminate(std::chrono::milliseconds grace) {
  if (handle_->poll()) return;
  // The group, so that anything the core started goes with it; the pid itself in case the core
  // left its group.
  kill(-handle_->pid, SIGTERM);
  kill(handle_->pid, SIGTERM);
  if (waitForEnd(grace)) return;
  kill(-handle_->pid, SIGKILL);
  kill(handle_->pid, SIGKILL);
  waitForEnd(std::chrono::seconds(30));
}

std::string coreStartFailureMessage(unsigned long error) {
  return "posix_spawn failed with " + systemErrorText(error);
}

}  // namespace nimbo::tunnel
