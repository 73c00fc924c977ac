#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <objbase.h>
#include <sddl.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "tunnel_link/protocol.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_link/wide_text.h"
#include "tunnel_link/windows_calls.h"

namespace nimbo::tunnel::win32 {

namespace {

// Full access for LocalSystem and the Administrators. Interactive and authenticated users may
// read and write messages (0x12019b: the generic read rights, write data, write attributes and
// extended attributes) but not create instances of the pipe (FILE_CREATE_PIPE_INSTANCE, which
// generic write would include): an instance a user created under the service's name would carry
// the service's descriptor and pass the client's owner check.
constexpr const wchar_t* kPipeSecurity =
    L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)(A;;0x12019b;;;AU)";
constexpr DWORD kBufferBytes = 8192;

std::optional<Account> accountOfToken(HANDLE token) {
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    return std::nullopt;
  }
  const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
  Account account;
  LPSTR text = nullptr;
  if (ConvertSidToStringSidA(sid, &text)) {
    account.sid = text;
    LocalFree(text);
  }
  account.system = IsWellKnownSid(sid, WinLocalSystemSid) != FALSE;
  BYTE adminSid[SECURITY_MAX_SID_SIZE];
  DWORD adminSize = sizeof adminSid;
  BOOL member = FALSE;
  account.administrator =
      CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminSid, &adminSize) &&
      CheckTokenMembership(token, adminSid, &member) && member;
  return account;
}

CallerFile readOpened(HANDLE handle, const std::string& quoted, std::size_t maxBytes) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    return {{}, quoted + " is not a regular file"};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {{}, quoted + " is a link"};
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return {{}, quoted + " is not a regular file"};
  }
  const unsigned long long size =
      (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (size > maxBytes) {
    return {{}, quoted + " is larger than " + std::to_string(maxBytes) + " bytes"};
  }
  CallerFile result;
  result.contents.resize(static_cast<std::size_t>(size));
  std::size_t got = 0;
  while (got < result.contents.size()) {
    DWORD chunk = 0;
    if (!::ReadFile(handle, result.contents.data() + got,
                    static_cast<DWORD>(result.contents.size() - got), &chunk, nullptr)) {
      return {{}, "cannot read " + quoted + ":" + errorSuffix(GetLastError())};
    }
    if (chunk == 0) break;
    got += chunk;
  }
  result.contents.resize(got);
  return result;
}

class SystemCalls final : public Calls {
 public:
  SystemCalls() {
    // Without a descriptor the pipe falls back to the default security of the service account.
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPipeSecurity, SDDL_REVISION_1,
                                                              &security_, nullptr)) {
      security_ = nullptr;
    }
  }
  ~SystemCalls() override {
    if (security_) LocalFree(security_);
  }
  SystemCalls(const SystemCalls&) = delete;
  SystemCalls& operator=(const SystemCalls&) = delete;

  Handle createEvent() override { return CreateEventW(nullptr, TRUE, FALSE, nullptr); }
  void setEvent(Handle event) override { SetEvent(event); }
  bool waitFor(Handle object, Dword timeoutMs) override {
    return WaitForSingleObject(object, timeoutMs) == WAIT_OBJECT_0;
  }
  void closeHandle(Handle handle) override { CloseHandle(handle); }

  Handle createPipe(const std::string& name, bool first, Dword& error) override {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = security_;
    attributes.bInheritHandle = FALSE;
    // The first instance claims the name: if another process holds it already, creation fails
    // instead of joining that process's pipe. Remote clients are turned away.
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    const HANDLE pipe = CreateNamedPipeW(
        wideFromUtf8(name).c_str(), openMode,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, security_ ? &attributes : nullptr);
    if (pipe == INVALID_HANDLE_VALUE) error = GetLastError();
    return pipe;
  }

  bool connectPipe(Handle pipe, Handle stop) override {
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) return false;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    bool connected = ConnectNamedPipe(pipe, &overlapped) != FALSE;
    if (!connected) {
      const DWORD error = GetLastError();
      if (error == ERROR_PIPE_CONNECTED) {
        connected = true;
      } else if (error == ERROR_IO_PENDING) {
        DWORD bytes = 0;
        connected = finish(pipe, overlapped, INFINITE, stop, bytes, nullptr);
      }
    }
    CloseHandle(done);
    return connected;
  }

  void disconnectPipe(Handle pipe) override { DisconnectNamedPipe(pipe); }

  Dword pipeClientProcessId(Handle pipe) override {
    ULONG processId = 0;
    return GetNamedPipeClientProcessId(pipe, &processId) ? processId : 0;
  }

  bool impersonatePipeClient(Handle pipe, Dword& error) override {
    if (ImpersonateNamedPipeClient(pipe)) return true;
    error = GetLastError();
    return false;
  }

  std::optional<Account> impersonatedAccount() override {
    HANDLE token = nullptr;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) return std::nullopt;
    std::optional<Account> account = accountOfToken(token);
    CloseHandle(token);
    return account;
  }

  // A thread that cannot stop acting as a client would serve the next one with that client's
  // rights: the service ends instead (the service manager reports the failure).
  void revertToSelf() override {
    if (!RevertToSelf()) std::abort();
  }

  CallerFile readRegularFile(const std::string& path, const std::string& quoted,
                             std::size_t maxBytes) override {
    const std::filesystem::path file = pathFromUtf8(path);
    const HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
      return {{}, "cannot open " + quoted + ":" + errorSuffix(GetLastError())};
    }
    CallerFile result = readOpened(handle, quoted, maxBytes);
    CloseHandle(handle);
    return result;
  }

  Io readPipe(Handle pipe, char* buffer, Dword size, Dword timeoutMs, Handle stop) override {
    return transfer(pipe, timeoutMs, stop, [&](OVERLAPPED* overlapped) {
      return ReadFile(pipe, buffer, size, nullptr, overlapped) != FALSE;
    });
  }

  Io writePipe(Handle pipe, const char* data, Dword size, Dword timeoutMs, Handle stop) override {
    return transfer(pipe, timeoutMs, stop, [&](OVERLAPPED* overlapped) {
      return WriteFile(pipe, data, size, nullptr, overlapped) != FALSE;
    });
  }

  Handle openPipe(const std::string& name, Dword& error) override {
    // Impersonation is allowed so that the service opens the configuration file with the
    // user's rights. The rights asked for are the pipe's rights for users: generic write would
    // include creating pipe instances, which users are not given.
    const HANDLE pipe = CreateFileW(
        wideFromUtf8(name).c_str(), GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0,
        nullptr, OPEN_EXISTING,
        FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IMPERSONATION, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) {
      error = GetLastError();
      return pipe;
    }
    // Read in bytes, a reply longer than one read would come back cut at the buffer's end.
    DWORD mode = PIPE_READMODE_MESSAGE;
    if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
      error = GetLastError();
      CloseHandle(pipe);
      return INVALID_HANDLE_VALUE;
    }
    return pipe;
  }

  bool waitPipe(const std::string& name, Dword timeoutMs, Dword& error) override {
    if (WaitNamedPipeW(wideFromUtf8(name).c_str(), timeoutMs)) return true;
    error = GetLastError();
    return false;
  }

  bool pipeOwnedBySystem(Handle pipe) override {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
      return false;
    }
    const bool system = owner && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                                  IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    LocalFree(descriptor);
    return system;
  }

  bool pipeServerProcessId(Handle pipe, Dword& processId) override {
    ULONG id = 0;
    if (!GetNamedPipeServerProcessId(pipe, &id)) return false;
    processId = id;
    return true;
  }

  std::optional<Account> processAccount(Dword processId, Dword& error) override {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process) {
      error = GetLastError();
      return std::nullopt;
    }
    HANDLE token = nullptr;
    const bool opened = OpenProcessToken(process, TOKEN_QUERY, &token) != FALSE;
    if (!opened) error = GetLastError();
    CloseHandle(process);
    if (!opened) return std::nullopt;
    std::optional<Account> account = accountOfToken(token);
    CloseHandle(token);
    return account;
  }

  ServiceStatus queryService(const std::string& name) override {
    ServiceStatus state;
    const SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return state;
    const SC_HANDLE service =
        OpenServiceW(manager, wideFromUtf8(name).c_str(), SERVICE_QUERY_STATUS);
    if (!service) {
      // Only this error means there is no such service; a refusal means it is there.
      state.installed = GetLastError() != ERROR_SERVICE_DOES_NOT_EXIST;
      CloseServiceHandle(manager);
      return state;
    }
    state.installed = true;
    SERVICE_STATUS_PROCESS status{};
    DWORD needed = 0;
    if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                             sizeof status, &needed)) {
      state.running = status.dwCurrentState == SERVICE_RUNNING;
      state.processId = status.dwProcessId;
    }
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return state;
  }

  bool initializeCom() override {
    // S_FALSE (already initialised this way on this thread) is owed its CoUninitialize too; a
    // thread already in the other apartment model has COM and owes nothing.
    return SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
  }
  void uninitializeCom() override { CoUninitialize(); }

  ShellRun shellRunAs(const std::string& program, const std::string& parameters) override {
    const std::filesystem::path file = pathFromUtf8(program);
    const std::wstring arguments = wideFromUtf8(parameters);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
    info.lpVerb = L"runas";
    info.lpFile = file.c_str();
    info.lpParameters = arguments.c_str();
    info.nShow = SW_HIDE;
    ShellRun run;
    if (!ShellExecuteExW(&info)) {
      run.error = GetLastError();
      return run;
    }
    run.started = true;
    run.process = info.hProcess;
    return run;
  }

  bool processExitCode(Handle process, Dword& code) override {
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process, &exitCode) || exitCode == STILL_ACTIVE) return false;
    code = exitCode;
    return true;
  }

 private:
  // Waits for an overlapped operation: true when it completed, false when it failed, timed out
  // or `stop` was set (then it is cancelled and its end awaited, so the buffer is free again).
  static bool finish(HANDLE pipe, OVERLAPPED& overlapped, DWORD timeoutMs, HANDLE stop,
                     DWORD& bytes, DWORD* error) {
    HANDLE waits[2] = {overlapped.hEvent, stop};
    const DWORD count = stop ? 2 : 1;
    const DWORD woke = WaitForMultipleObjects(count, waits, FALSE, timeoutMs);
    if (woke != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
      if (error) *error = woke == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
      return false;
    }
    if (!GetOverlappedResult(pipe, &overlapped, &bytes, FALSE)) {
      if (error) *error = GetLastError();
      return false;
    }
    return true;
  }

  template <typename Start>
  static Io transfer(Handle pipe, Dword timeoutMs, Handle stop, const Start& start) {
    Io io;
    const HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!done) {
      io.error = GetLastError();
      return io;
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    DWORD bytes = 0;
    DWORD error = 0;
    if (start(&overlapped) || GetLastError() == ERROR_IO_PENDING) {
      io.ok = finish(pipe, overlapped, timeoutMs, stop, bytes, &error);
    } else {
      error = GetLastError();
      // A message longer than the buffer: the part that fit has been read.
      if (error == ERROR_MORE_DATA) GetOverlappedResult(pipe, &overlapped, &bytes, FALSE);
    }
    CloseHandle(done);
    io.bytes = bytes;
    io.error = io.ok ? 0 : error;
    return io;
  }

  PSECURITY_DESCRIPTOR security_ = nullptr;
};

}  // namespace

Calls& systemCalls() {
  static SystemCalls calls;
  return calls;
}

}  // namespace nimbo::tunnel::win32
