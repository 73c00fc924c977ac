/*
 * Runs the core through CreateProcessW and afterwards watches, reads and ends it through the
 * process handle kept in Handle. Starting opens the log and NUL as inheritable handles, limits
 * inheritance to those two, creates the process and then closes the service's own copies. Waiting,
 * the exit code and termination all need that process handle, so it stays open until the
 * CoreProcess is destroyed, which first ends a core still running.
 */
#include <windows.h>

#include <algorithm>

#include "tunnel_link/system_error.h"
#include "tunnel_link/wide_text.h"
#include "tunnel_service/core_process.h"

namespace nimbo::tunnel {

namespace {

// A path as one quoted word of a command line: a backslash before every double quote.
std::wstring quotedWord(const std::wstring& path) {
  std::wstring word = L"\"";
  for (wchar_t c : path) {
    if (c == L'"') word.push_back(L'\\');
    word.push_back(c);
  }
  return word + L"\"";
}

// The environment block CreateProcessW takes: "NAME=value\0" each, sorted by name, then "\0".
std::wstring environmentBlock(const std::vector<std::string>& environment) {
  std::vector<std::wstring> entries;
  for (const std::string& entry : environment) entries.push_back(wideFromUtf8(entry));
  // The comparison ignores case, as Windows does for variable names.
  std::sort(entries.begin(), entries.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  std::wstring block;
  for (const std::wstring& entry : entries) block.append(entry).push_back(L'\0');
  // "A=1" and "B=2" become A=1, null, B=2, null, null. This last null is what tells Windows where
  // the block stops.
  block.push_back(L'\0');
  return block;
}

// A link at the path is opened as itself and refused, never followed: the core's output goes
// into the data folder and nowhere a link there might point.
HANDLE openInheritable(const std::filesystem::path& path, DWORD access, DWORD disposition) {
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  // A handle list accepts only inheritable handles, so both files are opened that way.
  attributes.bInheritHandle = TRUE;
  HANDLE file =
      CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, &attributes,
                  disposition, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // NUL is a character device, not a disk file, so it is returned here without the link check.
  if (file == INVALID_HANDLE_VALUE || GetFileType(file) != FILE_TYPE_DISK) return file;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    CloseHandle(file);
    // Set after CloseHandle, which could replace the error code.
    SetLastError(ERROR_CANT_ACCESS_FILE);
    return INVALID_HANDLE_VALUE;
  }
  return file;
}

}  // namespace

// Owns both handles; null means nothing to close. Closing them does not end the process.
struct CoreProcess::Handle {
  PROCESS_INFORMATION process{};
  ~Handle() {
    if (process.hThread) CloseHandle(process.hThread);
    if (process.hProcess) CloseHandle(process.hProcess);
  }
};

std::unique_ptr<CoreProcess> CoreProcess::start(const CoreLaunch& launch, unsigned long& error) {
  HANDLE log = INVALID_HANDLE_VALUE;
  if (!launch.logPath.empty()) log = openInheritable(launch.logPath, GENERIC_WRITE, CREATE_ALWAYS);
  HANDLE input = openInheritable(L"NUL", GENERIC_READ, OPEN_EXISTING);

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  std::vector<HANDLE> inherited;
  std::vector<char> attributeBuffer;
  // Redirection needs both handles. If either failed to open, the core starts with no redirection
  // and inherits nothing.
  if (log != INVALID_HANDLE_VALUE && input != INVALID_HANDLE_VALUE) {
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = input;
    startup.StartupInfo.hStdOutput = log;
    startup.StartupInfo.hStdError = log;
    // Only these two handles reach the core, whatever else the service holds open.
    inherited = {input, log};
    SIZE_T size = 0;
    // This first call is expected to fail; it only reports the buffer size needed for one
    // attribute.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributeBuffer.resize(size);
    // The list lives inside attributeBuffer and refers to the array in inherited, so neither may
    // be resized or freed before CreateProcessW returns.
    startup.lpAttributeList =
        reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeBuffer.data());
    const bool initialised =
        InitializeProcThreadAttributeList(startup.lpAttributeList, 1, 0, &size) != FALSE;
    if (!initialised ||
        !UpdateProcThreadAttribute(startup.lpAttributeList, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST,
                                   inherited.data(), inherited.size() * sizeof(HANDLE), nullptr,
                                   nullptr)) {
      if (initialised) DeleteProcThreadAttributeList(startup.lpAttributeList);
      startup.lpAttributeList = nullptr;
      // Without the list, inheriting would pass every inheritable handle of the service to the
      // core: it starts without its standard handles instead (its log file stays empty).
      startup.StartupInfo.dwFlags &= ~static_cast<DWORD>(STARTF_USESTDHANDLES);
      startup.StartupInfo.hStdInput = nullptr;
      startup.StartupInfo.hStdOutput = nullptr;
      startup.StartupInfo.hStdError = nullptr;
    }
  }

  // No separate application name is passed, so Windows takes the program from the first word; the
  // quotes keep a path with spaces whole. The string must be writable, because CreateProcessW may
  // modify it.
  std::wstring commandLine =
      quotedWord(launch.program.native()) + L" run -c " + quotedWord(launch.configPath.native());
  std::wstring environment = environmentBlock(launch.environment);
  auto handle = std::make_unique<Handle>();
  const bool withHandles = startup.StartupInfo.dwFlags & STARTF_USESTDHANDLES;
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT;
  if (startup.lpAttributeList) {
    flags |= EXTENDED_STARTUPINFO_PRESENT;
  } else {
    // The size has to match the flags: without EXTENDED_STARTUPINFO_PRESENT, Windows expects the
    // plain structure.
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
  }
  const BOOL created = CreateProcessW(
      nullptr, commandLine.data(), nullptr, nullptr, withHandles ? TRUE : FALSE, flags,
      environment.data(), launch.workingFolder.empty() ? nullptr : launch.workingFolder.c_str(),
      &startup.StartupInfo, &handle->process);
  // Read before the clean-up calls below, which could overwrite the last error.
  error = created ? 0 : GetLastError();
  if (startup.lpAttributeList) DeleteProcThreadAttributeList(startup.lpAttributeList);
  // The core holds its own inherited copies, so closing these does not cut off its output.
  if (log != INVALID_HANDLE_VALUE) CloseHandle(log);
  if (input != INVALID_HANDLE_VALUE) CloseHandle(input);
  if (!created) {
    handle->process = PROCESS_INFORMATION{};
    return nullptr;
  }
  return std::unique_ptr<CoreProcess>(new CoreProcess(std::move(handle)));
}

CoreProcess::CoreProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

CoreProcess::~CoreProcess() {
  // Can block for up to five seconds. The handles are still open here, since handle_ is destroyed
  // only after this body.
  if (!hasEnded()) terminate(std::chrono::milliseconds(5000));
}

bool CoreProcess::hasEnded() {
  // A zero time-out makes this a poll. Anything but a time-out counts as ended, even a failed
  // wait, unlike in waitForEnd.
  return WaitForSingleObject(handle_->process.hProcess, 0) != WAIT_TIMEOUT;
}

bool CoreProcess::waitForEnd(std::chrono::milliseconds wait) {
  // A failed wait counts as "still running", as a time-out does.
  return WaitForSingleObject(handle_->process.hProcess, static_cast<DWORD>(wait.count())) ==
         WAIT_OBJECT_0;
}

unsigned long CoreProcess::exitCode() const {
  DWORD code = 0;
  // While the process runs, Windows reports STILL_ACTIVE (259) here, so the value means something
  // only after the end.
  if (!GetExitCodeProcess(handle_->process.hProcess, &code)) code = 0;
  return code;
}

long CoreProcess::processId() const { return static_cast<long>(handle_->process.dwProcessId); }

void CoreProcess::terminate(std::chrono::milliseconds grace) {
  if (hasEnded()) return;
  // The core gets no request to stop first. TerminateProcess returns before the process is gone,
  // so grace limits the wait for that to complete.
  TerminateProcess(handle_->process.hProcess, 0);
  waitForEnd(grace);
}

std::string coreStartFailureMessage(unsigned long error) {
  return "CreateProcess failed with " + systemErrorText(error);
}

}  // namespace nimbo::tunnel
