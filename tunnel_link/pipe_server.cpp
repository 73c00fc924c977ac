#include "tunnel_link/pipe_server.h"

#include <cctype>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "tunnel_link/protocol.h"

namespace nimbo::tunnel::win32 {

namespace {

constexpr Dword kBufferBytes = 8192;
// A client that connects and then sends nothing (or never reads its reply) is given up on.
constexpr Dword kClientTimeoutMs = 5000;
// What one user may hold open at once is capped, and so is the total, so that no user can keep
// the others out or the service's threads without end.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxConnectionsPerUser = 32;

bool isAbsoluteWindowsPath(const std::string& path) {
  // "C:\…" or "C:/…", or a UNC / device path "\\…".
  const bool drive = path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) &&
                     path[1] == ':' && (path[2] == '\\' || path[2] == '/');
  const bool unc = path.size() >= 2 && (path[0] == '\\' || path[0] == '/') &&
                   (path[1] == '\\' || path[1] == '/');
  return drive || unc;
}

class PipeCaller : public Caller {
 public:
  // `account`: whom the request came from, read from its own token (empty when that failed).
  PipeCaller(Calls& calls, Handle pipe, Dword processId, const std::optional<Account>& account)
      : calls_(calls), pipe_(pipe), processId_(processId) {
    if (account) {
      sid_ = account->sid;
      privileged_ = account->system || account->administrator;
    }
  }

  std::string describe() const override { return "pid " + std::to_string(processId_); }
  std::string identity() const override { return sid_; }
  bool privileged() const override { return privileged_; }
  std::optional<unsigned long> userId() const override { return std::nullopt; }
  std::string userName() const override { return {}; }

  CallerFile readFile(const std::string& path, std::size_t maxBytes) const override {
    const std::string quoted = quoteClientText(path);
    if (!isAbsoluteWindowsPath(path)) return {{}, quoted + " is not an absolute path"};
    // Opened with the caller's own rights: a file the caller could not read stays closed.
    Dword error = 0;
    if (!calls_.impersonatePipeClient(pipe_, error)) {
      return {{}, "cannot act as the caller:" + errorSuffix(error)};
    }
    CallerFile result = calls_.readRegularFile(path, quoted, maxBytes);
    calls_.revertToSelf();
    return result;
  }

 private:
  Calls& calls_;
  Handle pipe_;
  Dword processId_ = 0;
  std::string sid_;
  bool privileged_ = false;
};

}  // namespace

struct PipeServer::Impl {
  explicit Impl(Calls& system) : calls(system), stopEvent(system.createEvent()) {}
  ~Impl() {
    if (instance != invalidHandle()) calls.closeHandle(instance);
    if (stopEvent) calls.closeHandle(stopEvent);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  Calls& calls;
  Handle stopEvent;
  std::string name;
  Handle instance = invalidHandle();

  std::mutex mutex;
  std::condition_variable changed;
  // Connections being served, counted against the caps; a place is free again once the
  // connection is closed.
  std::size_t active = 0;
  std::map<std::string, std::size_t> activeByUser;

  bool stopping() { return calls.waitFor(stopEvent, 0); }

  // Whom a connection counts against before it has sent anything: the user of the client's
  // process, which the service may look up. Only for the caps; what a request may do is decided
  // by the token it arrives with.
  std::string countedAs(Handle pipe) {
    const Dword processId = calls.pipeClientProcessId(pipe);
    Dword error = 0;
    if (const std::optional<Account> account = calls.processAccount(processId, error)) {
      return account->sid;
    }
    return "pid " + std::to_string(processId);
  }

  // Takes a place for a connection of `user`; false when the user is at the cap.
  bool admit(const std::string& user) {
    std::lock_guard lock(mutex);
    std::size_t& ofUser = activeByUser[user];
    if (ofUser >= kMaxConnectionsPerUser) return false;
    ++ofUser;
    ++active;
    return true;
  }

  void release(const std::string& user) {
    std::lock_guard lock(mutex);
    if (--activeByUser[user] == 0) activeByUser.erase(user);
    --active;
    changed.notify_all();
  }

  // At the total cap, the next client stays connected to its instance (it waits for its reply)
  // until a place is free.
  void waitForPlace() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return active < kMaxConnections || stopping(); });
  }

  void waitForAll() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return active == 0; });
  }

  void discardRestOfMessage(Handle pipe) {
    constexpr int kMaxDiscardReads = 64;  // 512 KiB in 8 KiB reads
    std::string scratch(kBufferBytes, '\0');
    for (int round = 0; round < kMaxDiscardReads; ++round) {
      const Io read = calls.readPipe(pipe, scratch.data(), static_cast<Dword>(scratch.size()),
                                     kClientTimeoutMs, stopEvent);
      if (read.ok || read.error != kErrorMoreData) return;
    }
  }

  // The account the request came with: a server may act as its client only once it has read a
  // message from it, and then in the security context of that message.
  std::optional<Account> requestAccount(Handle pipe) {
    Dword error = 0;
    if (!calls.impersonatePipeClient(pipe, error)) return std::nullopt;
    std::optional<Account> account = calls.impersonatedAccount();
    calls.revertToSelf();
    return account;
  }

  // Reads one request, answers it, and returns the line for the log.
  std::string serveOne(Handle pipe, const RequestHandler& handler) {
    const Dword processId = calls.pipeClientProcessId(pipe);
    std::string request(kMaxRequestBytes, '\0');
    const Io read = calls.readPipe(pipe, request.data(), static_cast<Dword>(request.size()),
                                   kClientTimeoutMs, stopEvent);
    std::optional<Account> account;
    if (read.ok || read.error == kErrorMoreData) account = requestAccount(pipe);
    const PipeCaller caller(calls, pipe, processId, account);
    std::string reply(kReadFailedReply);
    std::string what;
    if (read.ok && read.bytes > 0) {
      request.resize(read.bytes);
      what = quoteClientText(request.substr(0, request.find('\n')), 40);
      reply = handler(caller, request);
    } else if (read.error == kErrorMoreData) {
      what = "(request over " + std::to_string(kMaxRequestBytes) + " bytes)";
      // The rest of the message stays in the pipe, and a client whose write has not completed
      // yet would not read the reply; the check for its close after the reply would take the
      // rest instead and cut the reply off. Read the rest away first, within a bound.
      discardRestOfMessage(pipe);
    } else {
      what = "(read failed:" + errorSuffix(read.error) + ")";
    }

    if (calls
            .writePipe(pipe, reply.data(), static_cast<Dword>(reply.size()), kClientTimeoutMs,
                       stopEvent)
            .ok) {
      // Disconnecting throws away what the client has not read yet: wait (bounded) for the
      // client to close its end after reading, instead of a flush that a client that never
      // reads could hold forever.
      char ignored = 0;
      calls.readPipe(pipe, &ignored, 1, kClientTimeoutMs, stopEvent);
    }
    return caller.describe() + ": " + what + " -> " + quoteClientText(reply.substr(0, 60));
  }

  void close(Handle pipe) {
    calls.disconnectPipe(pipe);
    calls.closeHandle(pipe);
  }

  // Serves a connected instance on a thread of its own, which closes it and gives its place up.
  void dispatch(Handle pipe, const std::string& user, const RequestHandler& handler,
                const ServerLog& log) {
    try {
      std::thread([this, pipe, user, &handler, &log] {
        std::string line;
        // Nothing a client sends may end the service: a failure while serving one costs only
        // that client its reply.
        try {
          line = serveOne(pipe, handler);
        } catch (const std::exception& failure) {
          line = std::string("request dropped: ") + failure.what();
        }
        close(pipe);
        if (log) log(line);
        release(user);
      }).detach();
    } catch (const std::system_error& failure) {
      close(pipe);
      if (log) log(std::string("request dropped: ") + failure.what());
      release(user);
    }
  }
};

PipeServer::PipeServer(Calls& calls) : impl_(std::make_unique<Impl>(calls)) {}
PipeServer::~PipeServer() = default;

bool PipeServer::open(const std::string& name, std::string& error, Dword& failure) {
  impl_->name = name;
  if (!impl_->stopEvent) {
    error = "Cannot create the stop event.";
    failure = 0;
    return false;
  }
  impl_->instance = impl_->calls.createPipe(name, true, failure);
  if (impl_->instance == invalidHandle()) {
    error = "Cannot create the pipe " + name + "." + errorSuffix(failure);
    return false;
  }
  return true;
}

void PipeServer::run(const RequestHandler& handler, const ServerLog& log) {
  Calls& calls = impl_->calls;
  while (!impl_->stopping()) {
    if (impl_->instance == invalidHandle()) {
      Dword error = 0;
      impl_->instance = calls.createPipe(impl_->name, false, error);
      if (impl_->instance == invalidHandle()) {
        calls.waitFor(impl_->stopEvent, 1000);
        continue;
      }
    }
    const Handle current = impl_->instance;
    if (!calls.connectPipe(current, impl_->stopEvent)) {
      calls.closeHandle(current);
      impl_->instance = invalidHandle();
      continue;
    }
    // The next instance exists before this one is handed on: the name is never free for another
    // process to take, and the next client connects while this one is served.
    Dword error = 0;
    impl_->instance = calls.createPipe(impl_->name, false, error);
    const std::string user = impl_->countedAs(current);
    if (!impl_->admit(user)) {
      // Its own requests keep the places; this connection is closed unanswered.
      impl_->close(current);
      if (log) log(user + ": too many open connections -> closed");
      continue;
    }
    impl_->dispatch(current, user, handler, log);
    impl_->waitForPlace();
  }
  impl_->waitForAll();
}

void PipeServer::stop() {
  impl_->calls.setEvent(impl_->stopEvent);
  std::lock_guard lock(impl_->mutex);
  impl_->changed.notify_all();
}

}  // namespace nimbo::tunnel::win32
