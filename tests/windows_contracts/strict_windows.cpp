/*
 * Simulates pipes, events, files, services and process tokens in memory, so that client and server
 * code can run against each other in one test process. Views made by as() share one state block
 * under one mutex, and differ only in the process they act as. A client's open takes a listening
 * instance, writes append messages to that instance's queues, and blocked calls sleep on a shared
 * condition variable until a change wakes them. Impersonation and COM initialisation belong to the
 * calling thread instead, so a server must impersonate, read the file and revert on the same
 * thread.
 */
#include "windows_contracts/strict_windows.h"

#include <chrono>
#include <optional>

namespace nimbo::test {

namespace tw = tunnel::win32;

namespace {

constexpr Dword kErrorInvalidHandle = 6;
constexpr Dword kErrorInvalidParameter = 87;
constexpr Dword kErrorNoToken = 1008;
// CO_E_NOTINITIALIZED, as ShellExecuteEx's delegate would meet it.
constexpr Dword kComNotInitialised = 0x800401F0u;

// Thread-local because a token set by impersonation applies to one thread. It is shared by the
// views used on that thread, and stays set until revertToSelf, even if the pipe is closed first.
thread_local std::optional<Account> tImpersonating;
// Initialisations not yet balanced on this thread. shellRunAs needs it above zero, so initialising
// COM on another thread does not help.
thread_local int tComDepth = 0;

}  // namespace

// One pipe instance: the server's end, and a client's end once one has connected.
struct StrictWindows::Connection {
  std::string name;
  Process server;
  // Goes from false to true once and is not reset by a disconnect, so an instance serves a single
  // client and the server must create another for the next one.
  bool clientAttached = false;
  Process client;
  bool clientClosed = false;
  bool disconnected = false;
  bool serverClosed = false;
  // Set by the server's first successful or partial read; impersonatePipeClient refuses until
  // then.
  bool readSinceConnect = false;
  // One element is one message, so the boundaries between writes survive until the reader takes
  // them.
  std::deque<std::string> toServer;
  std::deque<std::string> toClient;

  bool listening() const { return !clientAttached && !disconnected && !serverClosed; }
};

struct StrictWindows::Object {
  enum class Kind { Event, ServerEnd, ClientEnd, Process } kind = Kind::Event;
  bool set = false;
  // Set for the two pipe ends, which share one Connection, and null for events and processes.
  std::shared_ptr<Connection> connection;
};

Process StrictWindows::localSystem(Dword id) { return {{"S-1-5-18", true, false}, id}; }
Process StrictWindows::user(const std::string& sid, Dword id) { return {{sid, false, false}, id}; }
Process StrictWindows::elevatedAdministrator(const std::string& sid, Dword id) {
  return {{sid, false, true}, id};
}

// The state common to the views. Whatever changes a condition that a blocked call tests must
// notify `changed`, or the waiter sleeps on until its deadline.
struct StrictWindows::Shared {
  std::mutex mutex;
  std::condition_variable changed;
  std::uintptr_t nextHandle = 0x100;
  std::map<std::uintptr_t, std::shared_ptr<Object>> objects;
  std::map<std::string, std::vector<std::shared_ptr<Connection>>> pipes;
  // Filled as views are constructed: a process id is known here only once a view for it exists,
  // and a later view with the same id replaces the account.
  std::map<Dword, Account> processes;
  std::map<std::string, ServiceStatus> services;
  struct File {
    std::string contents;
    std::set<std::string> readers;
  };
  std::map<std::string, File> files;
  bool shellStarts = true;
  Dword shellError = 0;
  Dword shellExitCode = 0;
  std::string lastShellRun;
  std::map<std::string, int> calls;
  std::vector<std::string> breaches;
};

StrictWindows::StrictWindows()
    : StrictWindows(std::make_shared<Shared>(), user("S-1-5-21-1000-1000-1000-1001", 4000)) {}

StrictWindows::StrictWindows(std::shared_ptr<Shared> shared, const Process& self)
    : s_(std::move(shared)), self_(self) {
  // Registers the account so that processAccount can find this process from another view.
  std::lock_guard lock(s_->mutex);
  s_->processes[self_.id] = self_.account;
}

StrictWindows StrictWindows::as(const Process& process) const { return {s_, process}; }

void StrictWindows::setService(const std::string& name, const ServiceStatus& status) {
  std::lock_guard lock(s_->mutex);
  s_->services[name] = status;
}

void StrictWindows::addFile(const std::string& path, const std::string& contents,
                            const std::set<std::string>& readers) {
  std::lock_guard lock(s_->mutex);
  s_->files[path] = {contents, readers};
}

void StrictWindows::setShellOutcome(bool started, Dword error, Dword exitCode) {
  std::lock_guard lock(s_->mutex);
  s_->shellStarts = started;
  s_->shellError = error;
  s_->shellExitCode = exitCode;
}

std::vector<std::string> StrictWindows::breaches() const {
  std::lock_guard lock(s_->mutex);
  return s_->breaches;
}

int StrictWindows::count(const std::string& call) const {
  std::lock_guard lock(s_->mutex);
  const auto found = s_->calls.find(call);
  return found == s_->calls.end() ? 0 : found->second;
}

bool StrictWindows::waitForCount(const std::string& call, int times) {
  Lock lock(s_->mutex);
  // Reading through operator[] is harmless here: a call not yet made gets a count of 0. note()
  // does the waking, so this returns as the call is entered, not when it finishes.
  return s_->changed.wait_for(lock, std::chrono::milliseconds(kEndlessMs),
                              [&] { return s_->calls[call] >= times; });
}

std::string StrictWindows::lastShellRun() const {
  std::lock_guard lock(s_->mutex);
  return s_->lastShellRun;
}

// This and the other private helpers expect the caller to hold the mutex. They must not lock it
// themselves, because std::mutex is not recursive.
Handle StrictWindows::add(Object object) {
  // Handles rise by 4 and are not reused: the first is 0x104, the next 0x108. A closed handle is
  // therefore not found again, and null matches nothing.
  s_->nextHandle += 4;
  s_->objects[s_->nextHandle] = std::make_shared<Object>(std::move(object));
  return reinterpret_cast<Handle>(s_->nextHandle);
}

StrictWindows::Object* StrictWindows::find(Handle handle) {
  const auto found = s_->objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return found == s_->objects.end() ? nullptr : found->second.get();
}

void StrictWindows::note(const std::string& call) {
  ++s_->calls[call];
  s_->changed.notify_all();
}

void StrictWindows::breach(const std::string& what) { s_->breaches.push_back(what); }

bool StrictWindows::signalled(Handle event) {
  const Object* object = event ? find(event) : nullptr;
  return object && object->set;
}

// The order of the tests decides the result: a condition that already holds wins over a stop event
// that is also set. The wait releases the lock, so other threads can change or close objects
// meanwhile; `ready` must look things up again or hold its own shared pointer.
template <typename Ready>
Dword StrictWindows::waitUntil(Lock& lock, Dword timeoutMs, Handle stop, bool endlessIsBreach,
                               const std::string& call, Ready ready) {
  const bool endless = timeoutMs == tw::kInfinite;
  // Fixed once before the loop, so unrelated wake-ups do not lengthen the wait: a 200 ms wait
  // woken after 150 ms sleeps only for the remaining 50. An endless wait is still bounded, by
  // kEndlessMs where endlessness is a breach and by a day elsewhere.
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::milliseconds(endless ? (endlessIsBreach ? kEndlessMs : 24 * 3600 * 1000)
                                        : static_cast<int>(timeoutMs));
  while (true) {
    if (ready()) return 0;
    if (signalled(stop)) return tw::kErrorOperationAborted;
    if (s_->changed.wait_until(lock, deadline) == std::cv_status::timeout) {
      // The condition may have become true just as the time ran out, and that still counts as
      // success.
      if (ready()) return 0;
      if (endless && endlessIsBreach) breach(call + " without a time limit did not end");
      return tw::kErrorTimeout;
    }
  }
}

Handle StrictWindows::createEvent() {
  std::lock_guard lock(s_->mutex);
  return add({});
}

void StrictWindows::setEvent(Handle event) {
  std::lock_guard lock(s_->mutex);
  // The flag is not cleared by a wait, so one call releases every present and later waiter on this
  // event.
  if (Object* object = find(event)) object->set = true;
  s_->changed.notify_all();
}

bool StrictWindows::waitFor(Handle object, Dword timeoutMs) {
  Lock lock(s_->mutex);
  const Object* found = find(object);
  if (found && found->kind == Object::Kind::Process) return true;  // it has ended
  // Looks the handle up at each wake-up instead of keeping `found`, since the event may be closed
  // during the wait. An unknown handle is simply never signalled, and the call returns false at
  // the time limit.
  return waitUntil(lock, timeoutMs, nullptr, false, "WaitForSingleObject",
                   [&] { return signalled(object); }) == 0;
}

void StrictWindows::closeHandle(Handle handle) {
  std::lock_guard lock(s_->mutex);
  const auto found = s_->objects.find(reinterpret_cast<std::uintptr_t>(handle));
  if (found == s_->objects.end()) {
    breach("CloseHandle of a handle that is not open");
    return;
  }
  // Keeps the object alive after it is erased from the table, for the clean-up below.
  const std::shared_ptr<Object> object = found->second;
  s_->objects.erase(found);
  if (object->kind == Object::Kind::ServerEnd) {
    object->connection->serverClosed = true;
    auto& instances = s_->pipes[object->connection->name];
    std::erase(instances, object->connection);
    // An absent name is how waitPipe and a waiting client learn that no instance is left, so an
    // empty list must not stay behind.
    if (instances.empty()) s_->pipes.erase(object->connection->name);
  } else if (object->kind == Object::Kind::ClientEnd) {
    object->connection->clientClosed = true;
  }
  s_->changed.notify_all();
}

Handle StrictWindows::createPipe(const std::string& name, bool first, Dword& error) {
  std::lock_guard lock(s_->mutex);
  note("CreateNamedPipe");
  auto& instances = s_->pipes[name];
  if (!instances.empty()) {
    // FILE_FLAG_FIRST_PIPE_INSTANCE, or another process's pipe: this one has no right to add
    // instances to it.
    const Process& owner = instances.front()->server;
    // Adding an instance needs both `first` to be false and the same process id as the existing
    // owner. The same account under another id is refused.
    if (first || owner.id != current().id) {
      error = tw::kErrorAccessDenied;
      return tw::invalidHandle();
    }
  }
  auto connection = std::make_shared<Connection>();
  connection->name = name;
  connection->server = current();
  instances.push_back(connection);
  s_->changed.notify_all();
  return add({Object::Kind::ServerEnd, false, connection});
}

bool StrictWindows::connectPipe(Handle pipe, Handle stop) {
  Lock lock(s_->mutex);
  note("ConnectNamedPipe");
  const Object* object = find(pipe);
  if (!object || object->kind != Object::Kind::ServerEnd) return false;
  // The shared pointer is copied because the server handle may be closed while this waits, which
  // would free `object`.
  const std::shared_ptr<Connection> connection = object->connection;
  // A client can attach before the server gets here, and then this returns true at once. False
  // means that the wait was stopped or timed out.
  return waitUntil(lock, tw::kInfinite, stop, false, "ConnectNamedPipe",
                   [&] { return connection->clientAttached; }) == 0;
}

void StrictWindows::disconnectPipe(Handle pipe) {
  std::lock_guard lock(s_->mutex);
  note("DisconnectNamedPipe");
  if (const Object* object = find(pipe); object && object->kind == Object::Kind::ServerEnd) {
    // The instance stays in the name's list but no longer counts as listening, so it cannot take a
    // client. Clearing the queues discards replies the client has not read yet; a server that
    // needs them delivered must let the client finish before disconnecting.
    object->connection->disconnected = true;
    object->connection->toClient.clear();
    object->connection->toServer.clear();
  }
  s_->changed.notify_all();
}

Dword StrictWindows::pipeClientProcessId(Handle pipe) {
  std::lock_guard lock(s_->mutex);
  const Object* object = find(pipe);
  if (!object || object->kind != Object::Kind::ServerEnd || !object->connection->clientAttached) {
    return 0;
  }
  return object->connection->client.id;
}

bool StrictWindows::impersonatePipeClient(Handle pipe, Dword& error) {
  std::lock_guard lock(s_->mutex);
  note("ImpersonateNamedPipeClient");
  const Object* object = find(pipe);
  if (!object || object->kind != Object::Kind::ServerEnd) {
    error = kErrorInvalidHandle;
    return false;
  }
  const Connection& connection = *object->connection;
  if (!connection.clientAttached || connection.disconnected) {
    error = tw::kErrorPipeNotConnected;
    return false;
  }
  // "Unable to impersonate using a named pipe until data has been read from that pipe."
  if (!connection.readSinceConnect) {
    error = tw::kErrorCannotImpersonate;
    return false;
  }
  tImpersonating = connection.client.account;
  return true;
}

std::optional<Account> StrictWindows::impersonatedAccount() {
  std::lock_guard lock(s_->mutex);
  note("OpenThreadToken");
  return tImpersonating;  // no thread token: ERROR_NO_TOKEN
}

void StrictWindows::revertToSelf() {
  std::lock_guard lock(s_->mutex);
  tImpersonating.reset();
}

tunnel::CallerFile StrictWindows::readRegularFile(const std::string& path,
                                                  const std::string& quoted, std::size_t maxBytes) {
  std::lock_guard lock(s_->mutex);
  note("CreateFile(file)");
  // Reading without impersonation is recorded but not refused: the read goes on with the process's
  // own account, so a test sees the fault through breaches() and not through an error.
  if (!tImpersonating) breach("a caller's file opened with the service's own rights");
  const Account reader = tImpersonating ? *tImpersonating : current().account;
  const auto found = s_->files.find(path);
  if (found == s_->files.end()) {
    return {{}, "cannot open " + quoted + ":" + tw::errorSuffix(tw::kErrorFileNotFound)};
  }
  // Only LocalSystem passes without being listed; an elevated administrator must be among the
  // readers like anyone else.
  if (!reader.system && !found->second.readers.contains(reader.sid)) {
    return {{}, "cannot open " + quoted + ":" + tw::errorSuffix(tw::kErrorAccessDenied)};
  }
  // A file of exactly maxBytes is accepted. A larger one yields an error and no contents, not a
  // truncated text.
  if (found->second.contents.size() > maxBytes) {
    return {{}, quoted + " is larger than " + std::to_string(maxBytes) + " bytes"};
  }
  return {found->second.contents, {}};
}

Io StrictWindows::readPipe(Handle pipe, char* buffer, Dword size, Dword timeoutMs, Handle stop) {
  Lock lock(s_->mutex);
  note("ReadFile");
  const Object* object = find(pipe);
  if (!object ||
      (object->kind != Object::Kind::ServerEnd && object->kind != Object::Kind::ClientEnd)) {
    return {false, 0, kErrorInvalidHandle};
  }
  const bool server = object->kind == Object::Kind::ServerEnd;
  // Holds the connection, and with it the queue referred to below, through a wait in which the
  // handle may be closed.
  const std::shared_ptr<Connection> connection = object->connection;
  std::deque<std::string>& queue = server ? connection->toServer : connection->toClient;
  // The two ends lose their peer differently: a client can only close, while a server can close or
  // disconnect.
  const auto peerGone = [&] {
    return server ? connection->clientClosed
                  : (connection->disconnected || connection->serverClosed);
  };
  const Dword waited =
      waitUntil(lock, timeoutMs, stop, !server, server ? "ReadFile(server)" : "ReadFile(client)",
                [&] { return !queue.empty() || peerGone(); });
  if (waited != 0) return {false, 0, waited};
  // The wait ended with nothing queued, so the peer is gone. Messages sent before a close are
  // still delivered first, because the queue is tested before this error is given.
  if (queue.empty()) {
    return {
        false, 0,
        server || !connection->disconnected ? tw::kErrorBrokenPipe : tw::kErrorPipeNotConnected};
  }
  if (server) connection->readSinceConnect = true;
  std::string& message = queue.front();
  // Hands over what fits and keeps the rest at the front for the next read. With a 10-byte message
  // and a 4-byte buffer, the reads give 4 and 4 bytes with ErrorMoreData, then 2 bytes with
  // success.
  if (message.size() > size) {
    std::copy_n(message.begin(), size, buffer);
    message.erase(0, size);
    return {false, size, tw::kErrorMoreData};
  }
  std::copy(message.begin(), message.end(), buffer);
  const auto bytes = static_cast<Dword>(message.size());
  queue.pop_front();
  s_->changed.notify_all();
  return {true, bytes, 0};
}

// Does not block, as the queues have no size limit; the time limit and stop event therefore have
// no effect.
Io StrictWindows::writePipe(Handle pipe, const char* data, Dword size, Dword /*timeoutMs*/,
                            Handle /*stop*/) {
  std::lock_guard lock(s_->mutex);
  note("WriteFile");
  const Object* object = find(pipe);
  if (!object ||
      (object->kind != Object::Kind::ServerEnd && object->kind != Object::Kind::ClientEnd)) {
    return {false, 0, kErrorInvalidHandle};
  }
  Connection& connection = *object->connection;
  if (object->kind == Object::Kind::ServerEnd) {
    // Tested first because a client that has closed still counts as attached, and the next test
    // would let the write through.
    if (connection.clientClosed) return {false, 0, tw::kErrorNoData};
    if (!connection.clientAttached || connection.disconnected) {
      return {false, 0, tw::kErrorPipeNotConnected};
    }
    connection.toClient.emplace_back(data, size);
  } else {
    if (connection.disconnected || connection.serverClosed) {
      return {false, 0, tw::kErrorPipeNotConnected};
    }
    connection.toServer.emplace_back(data, size);
  }
  s_->changed.notify_all();
  return {true, size, 0};
}

Handle StrictWindows::openPipe(const std::string& name, Dword& error) {
  std::lock_guard lock(s_->mutex);
  note("CreateFile(pipe)");
  const auto found = s_->pipes.find(name);
  if (found == s_->pipes.end() || found->second.empty()) {
    error = tw::kErrorFileNotFound;
    return tw::invalidHandle();
  }
  // Takes the oldest listening instance. If there are instances but each is taken or disconnected,
  // the result is busy, which tells the caller to use waitPipe and try again.
  for (const std::shared_ptr<Connection>& connection : found->second) {
    if (!connection->listening()) continue;
    connection->clientAttached = true;
    connection->client = current();
    s_->changed.notify_all();
    return add({Object::Kind::ClientEnd, false, connection});
  }
  error = tw::kErrorPipeBusy;
  return tw::invalidHandle();
}

bool StrictWindows::waitPipe(const std::string& name, Dword timeoutMs, Dword& error) {
  Lock lock(s_->mutex);
  note("WaitNamedPipe");
  // With no instance at all it returns at once, whatever the time-out.
  if (!s_->pipes.contains(name)) {
    error = tw::kErrorFileNotFound;
    return false;
  }
  // The list is looked up afresh each time, since the server may close its last instance during
  // the wait. That also ends the wait, and the test below tells it apart from a free instance.
  const Dword waited = waitUntil(lock, timeoutMs, nullptr, true, "WaitNamedPipe", [&] {
    const auto found = s_->pipes.find(name);
    if (found == s_->pipes.end()) return true;
    for (const auto& connection : found->second) {
      if (connection->listening()) return true;
    }
    return false;
  });
  if (waited != 0 || !s_->pipes.contains(name)) {
    error = waited != 0 ? tw::kErrorSemTimeout : tw::kErrorFileNotFound;
    return false;
  }
  // Nothing is reserved: another client may take the instance before the caller's openPipe, which
  // then reports busy again.
  return true;
}

bool StrictWindows::pipeOwnedBySystem(Handle pipe) {
  std::lock_guard lock(s_->mutex);
  const Object* object = find(pipe);
  // Works from either end of the pipe; an event or process handle has no connection and gives
  // false.
  if (!object || !object->connection) return false;
  // What an elevated administrator creates belongs to the Administrators.
  const Account& owner = object->connection->server.account;
  return owner.system || owner.administrator;
}

bool StrictWindows::pipeServerProcessId(Handle pipe, Dword& processId) {
  std::lock_guard lock(s_->mutex);
  const Object* object = find(pipe);
  if (!object || !object->connection) return false;
  processId = object->connection->server.id;
  return true;
}

std::optional<Account> StrictWindows::processAccount(Dword processId, Dword& error) {
  std::lock_guard lock(s_->mutex);
  note("OpenProcessToken");
  const auto found = s_->processes.find(processId);
  if (found == s_->processes.end()) {
    error = kErrorInvalidParameter;
    return std::nullopt;
  }
  // The token of a LocalSystem or an elevated process is open only to LocalSystem and to
  // elevated administrators.
  const Account& caller = current().account;
  if ((found->second.system || found->second.administrator) && !caller.system &&
      !caller.administrator) {
    error = tw::kErrorAccessDenied;
    return std::nullopt;
  }
  return found->second;
}

ServiceStatus StrictWindows::queryService(const std::string& name) {
  std::lock_guard lock(s_->mutex);
  note("QueryServiceStatusEx");
  const auto found = s_->services.find(name);
  return found == s_->services.end() ? ServiceStatus{} : found->second;
}

bool StrictWindows::initializeCom() {
  ++tComDepth;
  return true;
}

void StrictWindows::uninitializeCom() {
  std::lock_guard lock(s_->mutex);
  // Counts down even when it records a breach, so each unmatched call is reported.
  if (--tComDepth < 0) breach("CoUninitialize without CoInitializeEx");
}

ShellRun StrictWindows::shellRunAs(const std::string& program, const std::string& parameters) {
  std::lock_guard lock(s_->mutex);
  note("ShellExecuteEx");
  // Recorded before the checks, so lastShellRun() also shows attempts that were refused.
  s_->lastShellRun = program + " " + parameters;
  if (tComDepth <= 0) {
    breach("ShellExecuteEx on a thread that has not initialised COM");
    return {false, kComNotInitialised, nullptr};
  }
  if (!s_->shellStarts) return {false, s_->shellError, nullptr};
  // The process object is created as already ended, so waitFor on it returns at once.
  return {true, 0, add({Object::Kind::Process, true, nullptr})};
}

bool StrictWindows::processExitCode(Handle process, Dword& code) {
  std::lock_guard lock(s_->mutex);
  const Object* object = find(process);
  if (!object || object->kind != Object::Kind::Process) return false;
  // Read from the shared outcome at the time of asking, not stored at launch: a later
  // setShellOutcome also changes the code of processes already started.
  code = s_->shellExitCode;
  return true;
}

}  // namespace nimbo::test
