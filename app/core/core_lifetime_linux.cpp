#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "core/core_lifetime.h"

namespace nimbo {

std::optional<ProcessIdentity> identifyProcess(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream statFile(folder + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(statFile)),
                         std::istreambuf_iterator<char>());
  // The command name in parentheses may hold spaces and parentheses itself: the fields that
  // follow start after the last ")". The start time is field 22, the 20th after it.
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(close + 1));
  std::vector<std::string> after{std::istream_iterator<std::string>(fields),
                                 std::istream_iterator<std::string>()};
  if (after.size() < 20) return std::nullopt;

  std::vector<char> buffer(4096);
  const ssize_t length = ::readlink((folder + "/exe").c_str(), buffer.data(), buffer.size() - 1);
  if (length <= 0) return std::nullopt;
  return ProcessIdentity{after[19], std::string(buffer.data(), static_cast<std::size_t>(length))};
}

std::int64_t currentProcessId() { return ::getpid(); }

bool endProcessNow(std::int64_t pid, const ProcessIdentity& expected) {
  if (pid <= 0) return false;
  // The descriptor holds on to this very process: read its identity after opening it, and a
  // process that ended and whose id went to another one shows that one's identity and is spared.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0U));
  if (process < 0) {
    if (errno != ENOSYS) return false;
    // Kernels older than 5.3: as close as signals by id get.
    return identifyProcess(pid) == expected && ::kill(static_cast<pid_t>(pid), SIGKILL) == 0;
  }
  const bool ended = identifyProcess(pid) == expected &&
                     ::syscall(SYS_pidfd_send_signal, process, SIGKILL, nullptr, 0U) == 0;
  ::close(process);
  return ended;
}

void endWithParent(std::int64_t parentPid) {
  // Only calls that are safe between fork and exec.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  // The parent may have died before the signal was armed; the child was then handed to another
  // process and would never receive it.
  if (static_cast<std::int64_t>(::getppid()) != parentPid) ::_exit(127);
}

std::string bindToClientLifetime(std::int64_t) { return {}; }

}  // namespace nimbo
