#include "tunnel_link/pipe_server.h"

#include <cctype>
#include <exception>
#include <filesystem>

#include "tunnel_link/protocol.h"

namespace nimbo::tunnel::win32 {

namespace {

constexpr Dword kBufferBytes = 8192;
// A client that connects and then sends nothing (or never reads its reply) is given up on.
constexpr Dword kClientTimeoutMs = 5000;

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
  PipeCaller(Calls& calls, Handle pipe) : calls_(calls), pipe_(pipe) {
    processId_ = calls_.pipeClientProcessId(pipe);
    readIdentity();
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
  // The caller's user SID and whether it is LocalSystem or an administrator, read from its
  // token while acting as the caller.
  void readIdentity() {
    Dword error = 0;
    if (!calls_.impersonatePipeClient(pipe_, error)) return;
    if (const std::optional<Account> account = calls_.impersonatedAccount()) {
      sid_ = account->sid;
      privileged_ = account->system || account->administrator;
    }
    calls_.revertToSelf();
  }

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

  bool stopping() { return calls.waitFor(stopEvent, 0); }

  void discardRestOfMessage(Handle pipe) {
    constexpr int kMaxDiscardReads = 64;  // 512 KiB in 8 KiB reads
    std::string scratch(kBufferBytes, '\0');
    for (int round = 0; round < kMaxDiscardReads; ++round) {
      const Io read = calls.readPipe(pipe, scratch.data(), static_cast<Dword>(scratch.size()),
                                     kClientTimeoutMs, stopEvent);
      if (read.ok || read.error != kErrorMoreData) return;
    }
  }

  void serveOne(Handle pipe, const RequestHandler& handler, const ServerLog& log) {
    PipeCaller caller(calls, pipe);
    std::string request(kMaxRequestBytes, '\0');
    const Io read = calls.readPipe(pipe, request.data(), static_cast<Dword>(request.size()),
                                   kClientTimeoutMs, stopEvent);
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
    if (log) log(caller.describe() + ": " + what + " -> " + quoteClientText(reply.substr(0, 60)));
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
    // Nothing a client sends may end the service: a failure while serving one costs only that
    // client its reply.
    try {
      impl_->serveOne(current, handler, log);
    } catch (const std::exception& failure) {
      if (log) log(std::string("request dropped: ") + failure.what());
    }
    // The next instance exists before this one goes, so the name is never free for another
    // process to take; only one client is served at a time all the same.
    Dword error = 0;
    impl_->instance = calls.createPipe(impl_->name, false, error);
    calls.disconnectPipe(current);
    calls.closeHandle(current);
  }
}

void PipeServer::stop() { impl_->calls.setEvent(impl_->stopEvent); }

}  // namespace nimbo::tunnel::win32
