#include <windows.h>

#include <string>
#include <vector>

#include "core/core_lifetime.h"

namespace nimbo {
namespace {

std::string Utf8Of(const wchar_t* text, DWORD length) {
  if (length == 0) return {};
  const int size =
      WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), result.data(), size, nullptr,
                        nullptr);
  }
  return result;
}

std::string ErrorText(const char* what) {
  return std::string(what) + " Win32 error " + std::to_string(GetLastError());
}

// One job for every core of this client. Its handle is never closed by the client: the system
// closes it when the client ends, and the job's limit then ends every process in it.
HANDLE ClientJob(std::string& error) {
  static HANDLE job = [&error]() -> HANDLE {
    HANDLE created = CreateJobObjectW(nullptr, nullptr);
    if (created == nullptr) {
      error = ErrorText("CreateJobObject failed:");
      return nullptr;
    }
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits))) {
      error = ErrorText("SetInformationJobObject failed:");
      CloseHandle(created);
      return nullptr;
    }
    return created;
  }();
  if (job == nullptr && error.empty()) error = "The client's job object could not be created.";
  return job;
}

// The identity of the process behind the handle, which needs PROCESS_QUERY_LIMITED_INFORMATION.
std::optional<ProcessIdentity> IdentityOf(HANDLE process) {
  FILETIME created{};
  FILETIME exited{};
  FILETIME kernel{};
  FILETIME user{};
  DWORD exitCode = 0;
  std::vector<wchar_t> path(32768);
  DWORD length = static_cast<DWORD>(path.size());
  if (!GetExitCodeProcess(process, &exitCode) || exitCode != STILL_ACTIVE ||
      !GetProcessTimes(process, &created, &exited, &kernel, &user) ||
      !QueryFullProcessImageNameW(process, 0, path.data(), &length)) {
    return std::nullopt;
  }
  const unsigned long long start =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  return ProcessIdentity{std::to_string(start), Utf8Of(path.data(), length)};
}

}  // namespace

std::optional<ProcessIdentity> identifyProcess(std::int64_t pid) {
  if (pid <= 0) return std::nullopt;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return std::nullopt;
  std::optional<ProcessIdentity> identity = IdentityOf(process);
  CloseHandle(process);
  return identity;
}

std::int64_t currentProcessId() { return static_cast<std::int64_t>(GetCurrentProcessId()); }

bool endProcessNow(std::int64_t pid, const ProcessIdentity& expected) {
  if (pid <= 0) return false;
  // One handle for the check and the ending: while it is open the id cannot pass to another
  // process, so the process checked is the process ended.
  HANDLE process = OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const BOOL ended = IdentityOf(process) == expected && TerminateProcess(process, 1);
  CloseHandle(process);
  return ended != FALSE;
}

void endWithParent(std::int64_t) {}

void* clientJobObject(std::string& error) { return ClientJob(error); }

std::string bindToClientLifetime(std::int64_t pid) {
  std::string error;
  HANDLE job = ClientJob(error);
  if (job == nullptr) return error;
  HANDLE process = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE | PROCESS_QUERY_INFORMATION,
                               FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return ErrorText("OpenProcess failed:");
  // Normally the core was started inside the job already; this is for a start without it.
  BOOL inJob = FALSE;
  if (!IsProcessInJob(process, job, &inJob) || !inJob) {
    if (!AssignProcessToJobObject(job, process))
      error = ErrorText("AssignProcessToJobObject failed:");
  }
  CloseHandle(process);
  return error;
}

}  // namespace nimbo
