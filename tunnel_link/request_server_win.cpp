#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <exception>

#include "tunnel_link/protocol.h"
#include "tunnel_link/request_server.h"
#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_link/wide_text.h"

namespace nimbo::tunnel {

namespace {

// Full access for LocalSystem and the Administrators. Interactive and authenticated users may
// read and write messages (0x12019b: the generic read rights, write data, write attributes and
// extended attributes) but not create instances of the pipe (FILE_CREATE_PIPE_INSTANCE, which
// generic write would include): an instance a user created under the service's name would carry
// the service's descriptor and pass the client's owner check.
constexpr const wchar_t* kPipeSecurity =
    L"D:(A;;GA;;;SY)(A;;GA;;;BA)(A;;0x12019b;;;IU)(A;;0x12019b;;;AU)";
constexpr DWORD kBufferBytes = 8192;
// A client that connects and then sends nothing (or never reads its reply) is given up on.
constexpr DWORD kClientTimeoutMs = 5000;

class PipeCaller : public Caller {
 public:
  explicit PipeCaller(HANDLE pipe) : pipe_(pipe) {
    if (!GetNamedPipeClientProcessId(pipe, &processId_)) processId_ = 0;
    readIdentity();
  }

  std::string describe() const override { return "pid " + std::to_string(processId_); }
  std::string identity() const override { return sid_; }
  bool privileged() const override { return privileged_; }
  std::optional<unsigned long> userId() const override { return std::nullopt; }
  std::string userName() const override { return {}; }

  CallerFile readFile(const std::string& path, std::size_t maxBytes) const override {
    const std::string quoted = quoteClientText(path);
    const std::filesystem::path file = pathFromUtf8(path);
    if (!file.is_absolute()) return {{}, quoted + " is not an absolute path"};
    // Opened with the caller's own rights: a file the caller could not read stays closed.
    if (!ImpersonateNamedPipeClient(pipe_)) {
      return {{}, "cannot act as the caller:" + systemErrorSuffix(GetLastError())};
    }
    HANDLE handle = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    const DWORD openError = GetLastError();
    RevertToSelf();
    if (handle == INVALID_HANDLE_VALUE) {
      return {{}, "cannot open " + quoted + ":" + systemErrorSuffix(openError)};
    }
    CallerFile result = readOpened(handle, quoted, maxBytes);
    CloseHandle(handle);
    return result;
  }

 private:
  static CallerFile readOpened(HANDLE handle, const std::string& quoted, std::size_t maxBytes) {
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
        return {{}, "cannot read " + quoted + ":" + systemErrorSuffix(GetLastError())};
      }
      if (chunk == 0) break;
      got += chunk;
    }
    result.contents.resize(got);
    return result;
  }

  // The caller's user SID and whether it is LocalSystem or an administrator, read from its
  // token while acting as the caller.
  void readIdentity() {
    if (!ImpersonateNamedPipeClient(pipe_)) return;
    HANDLE token = nullptr;
    if (OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, &token)) {
      DWORD size = 0;
      GetTokenInformation(token, TokenUser, nullptr, 0, &size);
      std::string buffer(size, '\0');
      if (size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
        LPSTR text = nullptr;
        if (ConvertSidToStringSidA(sid, &text)) {
          sid_ = text;
          LocalFree(text);
        }
        privileged_ = IsWellKnownSid(sid, WinLocalSystemSid) != FALSE;
      }
      BYTE adminSid[SECURITY_MAX_SID_SIZE];
      DWORD adminSize = sizeof adminSid;
      BOOL member = FALSE;
      if (CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, adminSid, &adminSize) &&
          CheckTokenMembership(token, adminSid, &member) && member) {
        privileged_ = true;
      }
      CloseHandle(token);
    }
    RevertToSelf();
  }

  HANDLE pipe_;
  ULONG processId_ = 0;
  std::string sid_;
  bool privileged_ = false;
};

class Event {
 public:
  Event() : handle_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Event() {
    if (handle_) CloseHandle(handle_);
  }
  Event(const Event&) = delete;
  Event& operator=(const Event&) = delete;
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

}  // namespace

struct RequestServer::Impl {
  std::wstring name;
  Event stopEvent;
  PSECURITY_DESCRIPTOR security = nullptr;
  HANDLE instance = INVALID_HANDLE_VALUE;

  ~Impl() {
    if (instance != INVALID_HANDLE_VALUE) CloseHandle(instance);
    if (security) LocalFree(security);
  }

  HANDLE createInstance(bool first) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = security;
    attributes.bInheritHandle = FALSE;
    // The first instance claims the name: if another process holds it already, creation fails
    // instead of joining that process's pipe. Remote clients are turned away.
    const DWORD openMode =
        PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | (first ? FILE_FLAG_FIRST_PIPE_INSTANCE : 0);
    return CreateNamedPipeW(
        name.c_str(), openMode,
        PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
        PIPE_UNLIMITED_INSTANCES, kBufferBytes, kBufferBytes, 0, security ? &attributes : nullptr);
  }

  // Waits for an overlapped operation; false when it failed, timed out or the server stops.
  bool finish(HANDLE pipe, OVERLAPPED& overlapped, DWORD timeoutMs, DWORD& bytes, DWORD& error) {
    HANDLE waits[2] = {overlapped.hEvent, stopEvent.get()};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, timeoutMs);
    if (woke != WAIT_OBJECT_0) {
      CancelIoEx(pipe, &overlapped);
      GetOverlappedResult(pipe, &overlapped, &bytes, TRUE);
      error = woke == WAIT_TIMEOUT ? ERROR_TIMEOUT : ERROR_OPERATION_ABORTED;
      return false;
    }
    if (!GetOverlappedResult(pipe, &overlapped, &bytes, FALSE)) {
      error = GetLastError();
      return false;
    }
    return true;
  }

  bool stopping() const { return WaitForSingleObject(stopEvent.get(), 0) == WAIT_OBJECT_0; }

  // Waits for a client on `pipe`; false when the server stops or the connect failed.
  bool waitForClient(HANDLE pipe) {
    Event done;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    if (ConnectNamedPipe(pipe, &overlapped)) return true;
    const DWORD error = GetLastError();
    if (error == ERROR_PIPE_CONNECTED) return true;
    if (error != ERROR_IO_PENDING) return false;
    DWORD bytes = 0;
    DWORD failure = 0;
    return finish(pipe, overlapped, INFINITE, bytes, failure);
  }

  void discardRestOfMessage(HANDLE pipe, HANDLE event) {
    constexpr int kMaxDiscardReads = 64;  // 512 KiB in 8 KiB reads
    std::string scratch(kBufferBytes, '\0');
    for (int round = 0; round < kMaxDiscardReads; ++round) {
      ResetEvent(event);
      OVERLAPPED overlapped{};
      overlapped.hEvent = event;
      DWORD bytes = 0;
      DWORD error = 0;
      if (ReadFile(pipe, scratch.data(), static_cast<DWORD>(scratch.size()), nullptr,
                   &overlapped)) {
        return;  // the message's last part
      }
      error = GetLastError();
      if (error == ERROR_IO_PENDING) {
        if (finish(pipe, overlapped, kClientTimeoutMs, bytes, error)) return;
      }
      if (error != ERROR_MORE_DATA) return;
    }
  }

  void serveOne(HANDLE pipe, const RequestHandler& handler, const ServerLog& log) {
    PipeCaller caller(pipe);
    std::string request(kMaxRequestBytes, '\0');
    Event done;
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    DWORD bytes = 0;
    DWORD error = 0;
    bool read = ReadFile(pipe, request.data(), static_cast<DWORD>(request.size()), nullptr,
                         &overlapped) != FALSE;
    if (read || GetLastError() == ERROR_IO_PENDING) {
      read = finish(pipe, overlapped, kClientTimeoutMs, bytes, error);
    } else {
      error = GetLastError();
    }
    std::string reply(kReadFailedReply);
    std::string what;
    if (read && bytes > 0) {
      request.resize(bytes);
      what = quoteClientText(request.substr(0, request.find('\n')), 40);
      reply = handler(caller, request);
    } else if (error == ERROR_MORE_DATA) {
      what = "(request over " + std::to_string(kMaxRequestBytes) + " bytes)";
      // The rest of the message stays in the pipe, and a client whose write has not completed
      // yet would not read the reply; the check for its close after the reply would take the
      // rest instead and cut the reply off. Read the rest away first, within a bound.
      discardRestOfMessage(pipe, done.get());
    } else {
      what = "(read failed:" + systemErrorSuffix(error) + ")";
    }

    ResetEvent(done.get());
    overlapped = OVERLAPPED{};
    overlapped.hEvent = done.get();
    if (WriteFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), nullptr, &overlapped) ||
        GetLastError() == ERROR_IO_PENDING) {
      if (finish(pipe, overlapped, kClientTimeoutMs, bytes, error)) {
        // Disconnecting throws away what the client has not read yet: wait (bounded) for the
        // client to close its end after reading, instead of a flush that a client that never
        // reads could hold forever.
        char ignored = 0;
        ResetEvent(done.get());
        overlapped = OVERLAPPED{};
        overlapped.hEvent = done.get();
        if (ReadFile(pipe, &ignored, 1, nullptr, &overlapped) ||
            GetLastError() == ERROR_IO_PENDING) {
          finish(pipe, overlapped, kClientTimeoutMs, bytes, error);
        }
      }
    }
    if (log) log(caller.describe() + ": " + what + " -> " + quoteClientText(reply.substr(0, 60)));
  }
};

RequestServer::RequestServer() : impl_(std::make_unique<Impl>()) {}
RequestServer::~RequestServer() = default;

bool RequestServer::open(const std::string& endpoint, std::string& error) {
  impl_->name = wideFromUtf8(endpoint);
  if (!impl_->stopEvent.get()) {
    error = "Cannot create the stop event." + systemErrorSuffix(GetLastError());
    return false;
  }
  // Without a descriptor the pipe falls back to the default security of the service account.
  if (!impl_->security && !ConvertStringSecurityDescriptorToSecurityDescriptorW(
                              kPipeSecurity, SDDL_REVISION_1, &impl_->security, nullptr)) {
    impl_->security = nullptr;
  }
  impl_->instance = impl_->createInstance(true);
  if (impl_->instance == INVALID_HANDLE_VALUE) {
    const DWORD failure = GetLastError();
    error = "Cannot create the pipe " + endpoint + "." + systemErrorSuffix(failure);
    // The caller may look at why (another process holding the name is worth waiting for).
    SetLastError(failure);
    return false;
  }
  return true;
}

void RequestServer::run(const RequestHandler& handler, const ServerLog& log) {
  while (!impl_->stopping()) {
    if (impl_->instance == INVALID_HANDLE_VALUE) {
      impl_->instance = impl_->createInstance(false);
      if (impl_->instance == INVALID_HANDLE_VALUE) {
        WaitForSingleObject(impl_->stopEvent.get(), 1000);
        continue;
      }
    }
    const HANDLE current = impl_->instance;
    if (!impl_->waitForClient(current)) {
      CloseHandle(current);
      impl_->instance = INVALID_HANDLE_VALUE;
      continue;
    }
    // Nothing a client sends may end the service: a failure while serving one costs only that
    // client its reply.
    try {
      impl_->serveOne(current, handler, log);
    } catch (const std::exception& failure) {
      if (log) log(std::string("request dropped: ") + failure.what());
    }
    // The next instance exists before this one goes, so the name is never free for another
    // process to take; only one client is served at a time all the same.
    impl_->instance = impl_->createInstance(false);
    DisconnectNamedPipe(current);
    CloseHandle(current);
  }
}

void RequestServer::stop() { SetEvent(impl_->stopEvent.get()); }

}  // namespace nimbo::tunnel
