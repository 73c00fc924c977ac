/*
 * Spawns a program and then alternates between a non-blocking waitpid and short reads of one pipe
 * that carries both of its output streams, until the program ends or the deadline passes. Failures
 * before the program runs return early with started false and the errno value in startError. After
 * that, finished and exitCode are set only when waitpid hands over the status within the time
 * limit.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "tunnel_link/run_program.h"

extern char** environ;

namespace nimbo::tunnel {

namespace {

constexpr std::size_t kOutputLimit = std::size_t{64} * 1024;

// A normal exit with code 3 gives 3; an end by SIGTERM (15) gives 128 + 15 = 143, as shells report
// it.
int decodeStatus(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

}  // namespace

ProgramResult runProgram(const std::vector<std::string>& argv, std::chrono::milliseconds timeout,
                         OnTimeout onTimeout) {
  ProgramResult result;
  if (argv.empty()) {
    result.startError = EINVAL;
    return result;
  }
  int pipeFds[2];
  // O_CLOEXEC keeps both pipe ends out of the spawned program; only the dup2 copies on its stdout
  // and stderr survive the exec.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) {
    result.startError = errno;
    return result;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
  // The caller may block signals for its own signal thread; the child starts with defaults.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD}) sigaddset(&defaults, signal);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  // The spawn call finds the end of the argument array by this null. The pointers borrow from
  // argv, which outlives the call.
  args.push_back(nullptr);
  pid_t pid = -1;
  const int spawnError = posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // While the parent held this write end open, read could never report end of output.
  close(pipeFds[1]);
  if (spawnError != 0) {
    close(pipeFds[0]);
    result.startError = static_cast<unsigned long>(spawnError);
    return result;
  }
  result.started = true;

  // Output is collected until the program ends; a background child of its own that keeps the
  // output open does not hold us up.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool endOfOutput = false;
  // Reads at most one chunk, waiting up to waitMs for it; true means data was taken and more may
  // follow.
  auto collect = [&](int waitMs) {
    if (endOfOutput) return false;
    pollfd entry{pipeFds[0], POLLIN, 0};
    if (poll(&entry, 1, waitMs) <= 0) return false;
    char buffer[4096];
    const ssize_t got = read(pipeFds[0], buffer, sizeof buffer);
    if (got <= 0) {
      endOfOutput = got == 0 || errno != EINTR;
      return false;
    }
    // Past the limit the data is still read but dropped, so a talkative program does not block on
    // a full pipe. With 64000 bytes held and 4096 read, only 1536 are appended.
    if (result.output.size() < kOutputLimit) {
      result.output.append(buffer, std::min<std::size_t>(static_cast<std::size_t>(got),
                                                         kOutputLimit - result.output.size()));
    }
    return true;
  };
  int status = 0;
  while (true) {
    const pid_t done = waitpid(pid, &status, WNOHANG);
    if (done == pid) {
      // The program may have written just before it ended, so what is still in the pipe is drained
      // without waiting.
      while (collect(0)) {
      }
      result.finished = true;
      result.exitCode = decodeStatus(status);
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (std::chrono::steady_clock::now() >= deadline) {
      if (onTimeout == OnTimeout::kill) kill(pid, SIGKILL);
      // The lambda copies pid because a detached reaper outlives this call. Without a waitpid the
      // ended program would stay a zombie.
      std::thread reaper([pid] {
        int ignored = 0;
        while (waitpid(pid, &ignored, 0) < 0 && errno == EINTR) {
        }
      });
      if (onTimeout == OnTimeout::kill) {
        reaper.join();
      } else {
        reaper.detach();
      }
      break;
    }
    // After end of output collect returns at once, so this sleep keeps the loop from spinning;
    // before that, the 20 ms poll sets the pace.
    if (endOfOutput) {
      usleep(10 * 1000);
    } else {
      collect(20);
    }
  }
  close(pipeFds[0]);
  return result;
}

}  // namespace nimbo::tunnel
