// A double of the Win32 calls behind tunnel_link/windows_calls.h that keeps the rules the
// documentation gives and Wine lets slide:
// - ImpersonateNamedPipeClient fails (ERROR_CANNOT_IMPERSONATE) until a message has been read
//   from that connection;
// - OpenProcessToken of a LocalSystem or elevated process fails (ERROR_ACCESS_DENIED) for a
//   caller that is neither LocalSystem nor an elevated administrator;
// - CreateFile on a pipe whose every instance is connected fails (ERROR_PIPE_BUSY), and
//   WaitNamedPipe waits until an instance is free;
// - a file is read with the rights of whoever the thread is at the time;
// - ShellExecuteEx is called on a thread that has initialised COM.
// Each view of it (as()) is one process: an account and a process id. Breaking a rule
// that has no error code of its own (a client read without a time limit, ShellExecuteEx without
// COM, reading a caller's file with the service's own rights) is recorded as a breach.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tunnel_link/windows_calls.h"

namespace nimbo::test {

using tunnel::win32::Account;
using tunnel::win32::Dword;
using tunnel::win32::Handle;
using tunnel::win32::Io;
using tunnel::win32::ServiceStatus;
using tunnel::win32::ShellRun;

struct Process {
  Account account;
  Dword id = 0;
};

class StrictWindows : public tunnel::win32::Calls {
 public:
  static Process localSystem(Dword id);
  static Process user(const std::string& sid, Dword id);
  static Process elevatedAdministrator(const std::string& sid, Dword id);

  // The system as `process` sees it: a view that shares every object with this one.
  StrictWindows as(const Process& process) const;

  // How long a call made "without end" may wait before it counts as a breach.
  static constexpr int kEndlessMs = 15000;

  // The system seen by an ordinary user's process.
  StrictWindows();
  ~StrictWindows() override = default;
  StrictWindows(const StrictWindows&) = default;

  // What the service manager answers for `name`.
  void setService(const std::string& name, const ServiceStatus& status);
  // A file on disk that only the accounts in `readers` may open.
  void addFile(const std::string& path, const std::string& contents,
               const std::set<std::string>& readers);
  // How the shell's "runas" ends: started (the program then ends with `exitCode`), or refused
  // with `error`.
  void setShellOutcome(bool started, Dword error, Dword exitCode = 0);

  // Rules broken so far, one line each.
  std::vector<std::string> breaches() const;
  // How often `call` ("WaitNamedPipe", "ShellExecuteEx", …) was made.
  int count(const std::string& call) const;
  // Blocks until `call` has been made `times` times in all (false after kEndlessMs).
  bool waitForCount(const std::string& call, int times);
  // The "runas" program and parameters of the last ShellExecuteEx, and whether COM was
  // initialised on the calling thread at that time and balanced again afterwards.
  std::string lastShellRun() const;

  Handle createEvent() override;
  void setEvent(Handle event) override;
  bool waitFor(Handle object, Dword timeoutMs) override;
  void closeHandle(Handle handle) override;
  Handle createPipe(const std::string& name, bool first, Dword& error) override;
  bool connectPipe(Handle pipe, Handle stop) override;
  void disconnectPipe(Handle pipe) override;
  Dword pipeClientProcessId(Handle pipe) override;
  bool impersonatePipeClient(Handle pipe, Dword& error) override;
  std::optional<Account> impersonatedAccount() override;
  void revertToSelf() override;
  tunnel::CallerFile readRegularFile(const std::string& path, const std::string& quoted,
                                     std::size_t maxBytes) override;
  Io readPipe(Handle pipe, char* buffer, Dword size, Dword timeoutMs, Handle stop) override;
  Io writePipe(Handle pipe, const char* data, Dword size, Dword timeoutMs, Handle stop) override;
  Handle openPipe(const std::string& name, Dword& error) override;
  bool waitPipe(const std::string& name, Dword timeoutMs, Dword& error) override;
  bool pipeOwnedBySystem(Handle pipe) override;
  bool pipeServerProcessId(Handle pipe, Dword& processId) override;
  std::optional<Account> processAccount(Dword processId, Dword& error) override;
  ServiceStatus queryService(const std::string& name) override;
  bool initializeCom() override;
  void uninitializeCom() override;
  ShellRun shellRunAs(const std::string& program, const std::string& parameters) override;
  bool processExitCode(Handle process, Dword& code) override;

 private:
  struct Connection;
  struct Object;
  using Lock = std::unique_lock<std::mutex>;

  struct Shared;
  StrictWindows(std::shared_ptr<Shared> shared, const Process& self);
  const Process& current() const { return self_; }
  Handle add(Object object);
  Object* find(Handle handle);
  void note(const std::string& call);
  void breach(const std::string& what);
  bool signalled(Handle event);
  // Waits under `lock` until `ready` or `stop` is set or `timeoutMs` passes; the reason it
  // stopped waiting as a Win32 error (0 when ready).
  template <typename Ready>
  Dword waitUntil(Lock& lock, Dword timeoutMs, Handle stop, bool endlessIsBreach,
                  const std::string& call, Ready ready);

  std::shared_ptr<Shared> s_;
  Process self_;
};

}  // namespace nimbo::test
