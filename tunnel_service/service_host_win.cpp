#include <windows.h>

#include <atomic>
#include <mutex>

#include "tunnel_link/protocol.h"
#include "tunnel_link/request_server.h"
#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_link/wide_text.h"
#include "tunnel_service/core_supervisor.h"
#include "tunnel_service/installation.h"
#include "tunnel_service/request_handler.h"
#include "tunnel_service/service_files.h"
#include "tunnel_service/service_host.h"

namespace nimbo::tunnel {

namespace {

// What the service main and the control handler (on the dispatcher's thread) share.
struct ServiceRun {
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  std::mutex mutex;
  // Set by a stop that arrives before the pipe is open.
  std::atomic<bool> stopRequested{false};
  CoreSupervisor* supervisor = nullptr;
  RequestServer* server = nullptr;
};

ServiceRun& run() {
  static ServiceRun run;
  return run;
}

std::wstring serviceName() { return wideFromUtf8(kServiceName); }

// The longest a start or a stop takes: a core being stopped gets a few seconds to end.
constexpr DWORD kPendingWaitHintMs = 15000;

void reportStatus(DWORD state, DWORD controls, DWORD exitCode) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = controls;
  status.dwWin32ExitCode = exitCode;
  // A pending state tells the service manager how long to wait before it counts the service
  // as hung, and counts up while the service makes progress.
  static std::atomic<DWORD> checkPoint{0};
  const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING;
  status.dwCheckPoint = pending ? ++checkPoint : 0;
  status.dwWaitHint = pending ? kPendingWaitHintMs : 0;
  status.dwServiceSpecificExitCode = 0;
  if (run().statusHandle) SetServiceStatus(run().statusHandle, &status);
}

// Stops the core and wakes the request loop; the supervisor's lock keeps this apart from a
// request being served on the loop's thread.
void stopEverything() {
  std::lock_guard lock(run().mutex);
  run().stopRequested = true;
  if (run().supervisor) run().supervisor->shutdown();
  if (run().server) run().server->stop();
}

// Only wakes the request loop: the service's main thread then stops the core and reports
// stopped. The control handler runs on the dispatcher's thread, which has to return at once.
void requestStop() {
  run().stopRequested = true;
  std::lock_guard lock(run().mutex);
  if (run().server) run().server->stop();
}

void WINAPI onServiceControl(DWORD control) {
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return;
  // Stopped is reported by the service's main thread once the requests in progress and the core
  // have ended: reported from here, the service manager could end the process (or start it
  // again) while they are still running.
  reportStatus(SERVICE_STOP_PENDING, 0, 0);
  requestStop();
}

BOOL WINAPI onConsoleControl(DWORD) {
  stopEverything();
  return TRUE;
}

// Serves requests until stopped; the core is stopped on the way out.
int serveRequests() {
  const std::filesystem::path dataFolder = serviceDataFolder();
  if (std::string problem = prepareServiceDataFolder(dataFolder); !problem.empty()) {
    logLine(problem);
  }
  CoreSupervisor supervisor({dataFolder, coreEnvironment(dataFolder)});
  RequestServer server;
  std::string problem;
  const std::string endpoint = defaultServiceEndpoint();
  // A service being replaced may still hold the pipe for a moment after it reported stopped:
  // keep trying to claim the name for a while instead of giving up at once.
  constexpr int kClaimAttempts = 80;
  constexpr DWORD kClaimPauseMs = 250;
  bool opened = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < kClaimAttempts && !run().stopRequested; ++attempt) {
    opened = server.open(endpoint, problem);
    if (opened) break;
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) break;
    Sleep(kClaimPauseMs);
  }
  if (!opened) {
    logLine(problem);
    return static_cast<int>(error != 0 ? error : ERROR_PIPE_BUSY);
  }
  {
    std::lock_guard lock(run().mutex);
    run().supervisor = &supervisor;
    run().server = &server;
    // A stop that came while the pipe was being claimed found no server to stop.
    if (run().stopRequested) server.stop();
  }
  TunnelRequestHandler handler(supervisor, executablePath().parent_path(), logLine);
  logLine("serving on " + endpoint + ", data in " + pathToUtf8(dataFolder));
  server.run([&](const Caller& caller,
                 std::string_view request) { return handler.handleRequest(caller, request); },
             logLine);
  {
    std::lock_guard lock(run().mutex);
    run().supervisor = nullptr;
    run().server = nullptr;
  }
  supervisor.shutdown();
  return 0;
}

void WINAPI runServiceMain(DWORD, LPWSTR*) {
  const std::wstring name = serviceName();
  run().statusHandle = RegisterServiceCtrlHandlerW(name.c_str(), onServiceControl);
  if (!run().statusHandle) return;
  reportStatus(SERVICE_START_PENDING, 0, 0);
  // Checked at every start too: the folders may have changed since the installation.
  if (std::string problem = checkSystemOwned(executablePath()); !problem.empty()) {
    logLine("refusing to run: " + problem);
    reportStatus(SERVICE_STOPPED, 0, ERROR_ACCESS_DENIED);
    return;
  }
  reportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0);
  const int result = serveRequests();
  reportStatus(SERVICE_STOPPED, 0, static_cast<DWORD>(result));
}

// The program's path as the service's binary path: quoted, a backslash before every quote.
std::wstring quotedBinaryPath() {
  const std::filesystem::path program = executablePath();
  std::wstring quoted = L"\"";
  for (wchar_t c : program.native()) {
    if (c == L'"') quoted.push_back(L'\\');
    quoted.push_back(c);
  }
  return quoted + L"\"";
}

// How long a replaced service gets to stop and let go of its registration: 40 × 250 ms.
constexpr int kReplaceAttempts = 40;
constexpr DWORD kReplacePauseMs = 250;

void waitUntilStopped(SC_HANDLE service) {
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED) return;
    Sleep(kReplacePauseMs);
  }
}

}  // namespace

int installService() {
  // The system will run this file at every boot: nobody but the system and the Administrators
  // may be able to change it or the folders it lies in.
  if (std::string problem = checkSystemOwned(executablePath()); !problem.empty()) {
    logLine("refusing to install: " + problem);
    return ERROR_ACCESS_DENIED;
  }
  const std::wstring binaryPath = quotedBinaryPath();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) return static_cast<int>(GetLastError());
  const std::wstring name = serviceName();
  if (SC_HANDLE existing =
          OpenServiceW(manager, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE)) {
    SERVICE_STATUS status{};
    ControlService(existing, SERVICE_CONTROL_STOP, &status);
    // The old process lets go of the pipe and the registration only once it has stopped.
    waitUntilStopped(existing);
    DeleteService(existing);
    CloseServiceHandle(existing);
    Sleep(1000);
  }
  const std::wstring displayName = wideFromUtf8(kServiceDisplayName);
  // A deleted service stays "marked for deletion" until its last handle is closed.
  SC_HANDLE service = nullptr;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    service = CreateServiceW(manager, name.c_str(), displayName.c_str(), SERVICE_START,
                             SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                             binaryPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    if (service || GetLastError() != ERROR_SERVICE_MARKED_FOR_DELETE) break;
    Sleep(kReplacePauseMs);
  }
  if (!service) {
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    return static_cast<int>(error);
  }
  // Registered but not started is not installed: the caller hears why.
  const bool started =
      StartServiceW(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
  const DWORD startError = started ? 0 : GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  if (!started)
    logLine("the service is registered but did not start." + systemErrorSuffix(startError));
  return static_cast<int>(startError);
}

// A Windows service is registered with the service control manager; there is no unit to print.
int printServiceUnit(const std::string&) {
  logLine("--print-unit: Windows services have no unit file");
  return static_cast<int>(ERROR_NOT_SUPPORTED);
}

int uninstallService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return static_cast<int>(GetLastError());
  const std::wstring name = serviceName();
  SC_HANDLE service =
      OpenServiceW(manager, name.c_str(), SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
  if (!service) {
    // Nothing to remove is done; a service this account may not remove is not.
    const DWORD error = GetLastError();
    CloseServiceHandle(manager);
    return error == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : static_cast<int>(error);
  }
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  waitUntilStopped(service);
  const int result = DeleteService(service) ? 0 : static_cast<int>(GetLastError());
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

int runRequestLoop(bool console) {
  if (console) {
    // Ctrl-C or closing the console stops the core too, instead of leaving it behind.
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    serveRequests();
    return 0;
  }
  std::wstring name = serviceName();
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), runServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return static_cast<int>(GetLastError());
  return 0;
}

}  // namespace nimbo::tunnel
