// The Win32 calls of the tunnel's named pipe (both ends), of the service manager query and of the
// elevation, behind one small interface: production passes the system's own (systemCalls(),
// Windows only), tests pass a double that holds every call to its documented preconditions, which
// Wine does not enforce. The interface and the code written against it are plain C++, so they
// compile and run on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tunnel_link/request_server.h"

namespace nimbo::tunnel::win32 {

using Handle = void*;
using Dword = std::uint32_t;

// INVALID_HANDLE_VALUE, which Windows defines as the integer -1 made a pointer.
inline Handle invalidHandle() {
  return reinterpret_cast<Handle>(~std::uintptr_t{0});  // NOLINT(performance-no-int-to-ptr)
}

inline constexpr Dword kInfinite = 0xFFFFFFFFu;

// System error codes (winerror.h) that the pipe code tells apart.
inline constexpr Dword kErrorFileNotFound = 2;
inline constexpr Dword kErrorAccessDenied = 5;
inline constexpr Dword kErrorBrokenPipe = 109;
inline constexpr Dword kErrorSemTimeout = 121;
inline constexpr Dword kErrorPipeBusy = 231;
inline constexpr Dword kErrorNoData = 232;
inline constexpr Dword kErrorPipeNotConnected = 233;
inline constexpr Dword kErrorMoreData = 234;
inline constexpr Dword kErrorOperationAborted = 995;
inline constexpr Dword kErrorCancelled = 1223;
inline constexpr Dword kErrorCannotImpersonate = 1368;
inline constexpr Dword kErrorTimeout = 1460;

// " Win32 error N.", the ending of every Windows failure text of the tunnel link.
std::string errorSuffix(Dword code);

// One read or write on a pipe. A message longer than the buffer gives `error` kErrorMoreData
// with the buffer full (`bytes` of it); the rest stays for the next read.
struct Io {
  bool ok = false;
  Dword bytes = 0;
  Dword error = 0;
};

// The user of a token.
struct Account {
  std::string sid;      // "S-1-5-21-…"
  bool system = false;  // LocalSystem
  // A member of the Administrators in this token (an elevated administrator).
  bool administrator = false;
};

// What the service manager says of a service that any user may ask about.
struct ServiceStatus {
  bool installed = false;
  bool running = false;
  // The process that runs it, while it runs.
  Dword processId = 0;
};

struct ShellRun {
  bool started = false;
  Dword error = 0;
  // The started process (to wait for and close), when the shell gives one.
  Handle process = nullptr;
};

class Calls {
 public:
  virtual ~Calls() = default;

  // --- Kernel objects
  // CreateEventW: a manual-reset event, not set. nullptr on failure.
  virtual Handle createEvent() = 0;
  virtual void setEvent(Handle event) = 0;
  // WaitForSingleObject: true when `object` is signalled within `timeoutMs`.
  virtual bool waitFor(Handle object, Dword timeoutMs) = 0;
  virtual void closeHandle(Handle handle) = 0;

  // --- The pipe's server end
  // CreateNamedPipeW: an instance of the duplex message pipe `name` (UTF-8) for overlapped use,
  // unlimited instances, remote clients turned away, with the service's access rules (users may
  // read and write messages, not create instances). `first` adds FILE_FLAG_FIRST_PIPE_INSTANCE.
  // invalidHandle() and the reason in `error` on failure.
  virtual Handle createPipe(const std::string& name, bool first, Dword& error) = 0;
  // ConnectNamedPipe, overlapped: true once a client is connected (also one that connected
  // before the call), false when it fails or `stop` is set first.
  virtual bool connectPipe(Handle pipe, Handle stop) = 0;
  // DisconnectNamedPipe.
  virtual void disconnectPipe(Handle pipe) = 0;
  // GetNamedPipeClientProcessId; 0 when it cannot be told.
  virtual Dword pipeClientProcessId(Handle pipe) = 0;
  // ImpersonateNamedPipeClient: the calling thread acts as the client of `pipe`, in the security
  // context of the last message read from it.
  virtual bool impersonatePipeClient(Handle pipe, Dword& error) = 0;
  // OpenThreadToken (as the process) and GetTokenInformation(TokenUser), CheckTokenMembership of
  // the Administrators: who the calling thread acts as. Empty when it acts as nobody else.
  virtual std::optional<Account> impersonatedAccount() = 0;
  // RevertToSelf.
  virtual void revertToSelf() = 0;
  // CreateFileW (no link at the end followed) and ReadFile of a regular file, as whoever the
  // calling thread is at the time: the contents, or why not (texts name the file as `quoted`).
  virtual CallerFile readRegularFile(const std::string& path, const std::string& quoted,
                                     std::size_t maxBytes) = 0;

  // --- Both ends
  // ReadFile / WriteFile, overlapped: waits up to `timeoutMs` (kInfinite: without end) or until
  // `stop` (may be null) is set; then the operation is cancelled (CancelIoEx) and its end
  // awaited, and the error is kErrorTimeout or kErrorOperationAborted.
  virtual Io readPipe(Handle pipe, char* buffer, Dword size, Dword timeoutMs, Handle stop) = 0;
  virtual Io writePipe(Handle pipe, const char* data, Dword size, Dword timeoutMs, Handle stop) = 0;

  // --- The pipe's client end
  // CreateFileW of the pipe `name` for reading and writing messages (the users' rights on it,
  // not generic write), overlapped, the server allowed to impersonate; then message read mode.
  // kErrorPipeBusy when every instance is taken, kErrorFileNotFound when there is none.
  virtual Handle openPipe(const std::string& name, Dword& error) = 0;
  // WaitNamedPipeW: true once an instance of `name` is free to connect to within `timeoutMs`.
  virtual bool waitPipe(const std::string& name, Dword timeoutMs, Dword& error) = 0;
  // GetSecurityInfo: whether LocalSystem or the Administrators own the pipe.
  virtual bool pipeOwnedBySystem(Handle pipe) = 0;
  // GetNamedPipeServerProcessId.
  virtual bool pipeServerProcessId(Handle pipe, Dword& processId) = 0;
  // OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION), OpenProcessToken(TOKEN_QUERY) and
  // GetTokenInformation(TokenUser): the user a process runs as.
  virtual std::optional<Account> processAccount(Dword processId, Dword& error) = 0;

  // --- The service manager
  // OpenSCManagerW(SC_MANAGER_CONNECT), OpenServiceW(SERVICE_QUERY_STATUS) and
  // QueryServiceStatusEx: rights that every user has.
  virtual ServiceStatus queryService(const std::string& name) = 0;

  // --- Elevation
  // CoInitializeEx on the calling thread (apartment threaded, OLE1/DDE off); true when a
  // matching CoUninitialize is owed.
  virtual bool initializeCom() = 0;
  virtual void uninitializeCom() = 0;
  // ShellExecuteExW with the "runas" verb, hidden, waiting for the shell's part to finish and
  // keeping the process handle.
  virtual ShellRun shellRunAs(const std::string& program, const std::string& parameters) = 0;
  // GetExitCodeProcess of a process that has ended.
  virtual bool processExitCode(Handle process, Dword& code) = 0;
};

#ifdef _WIN32
// The system's calls.
Calls& systemCalls();
#endif

}  // namespace nimbo::tunnel::win32
