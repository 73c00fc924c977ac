#include <windows.h>

#include <atomic>
#include <mutex>

#include "tunnel_link/protocol.h"
#include "tunnel_link/request_server.h"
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

ServiceRun& Run() {
  static ServiceRun run;
  return run;
}

std::wstring ServiceName() { return WideFromUtf8(kServiceName); }

void ReportStatus(DWORD state, DWORD controls, DWORD exitCode) {
  SERVICE_STATUS status{};
  status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
  status.dwCurrentState = state;
  status.dwControlsAccepted = controls;
  status.dwWin32ExitCode = exitCode;
  status.dwCheckPoint = 0;
  status.dwWaitHint = 0;
  status.dwServiceSpecificExitCode = 0;
  if (Run().statusHandle) SetServiceStatus(Run().statusHandle, &status);
}

// Stops the core and wakes the request loop; the supervisor's lock keeps this apart from a
// request being served on the loop's thread.
void StopEverything() {
  std::lock_guard lock(Run().mutex);
  Run().stopRequested = true;
  if (Run().supervisor) Run().supervisor->Shutdown();
  if (Run().server) Run().server->stop();
}

void WINAPI OnServiceControl(DWORD control) {
  if (control != SERVICE_CONTROL_STOP && control != SERVICE_CONTROL_SHUTDOWN) return;
  ReportStatus(SERVICE_STOP_PENDING, 0, 0);
  StopEverything();
  ReportStatus(SERVICE_STOPPED, 0, 0);
}

BOOL WINAPI OnConsoleControl(DWORD) {
  StopEverything();
  return TRUE;
}

// Serves requests until stopped; the core is stopped on the way out.
int ServeRequests() {
  const std::filesystem::path dataFolder = ServiceDataFolder();
  if (std::string problem = PrepareServiceDataFolder(dataFolder); !problem.empty()) {
    LogLine(problem);
  }
  CoreSupervisor supervisor({dataFolder, CoreEnvironment(dataFolder)});
  RequestServer server;
  std::string problem;
  const std::string endpoint = DefaultServiceEndpoint();
  // A service being replaced may still hold the pipe for a moment after it reported stopped:
  // keep trying to claim the name for a while instead of giving up at once.
  constexpr int kClaimAttempts = 80;
  constexpr DWORD kClaimPauseMs = 250;
  bool opened = false;
  DWORD error = 0;
  for (int attempt = 0; attempt < kClaimAttempts && !Run().stopRequested; ++attempt) {
    opened = server.open(endpoint, problem);
    if (opened) break;
    error = GetLastError();
    if (error != ERROR_ACCESS_DENIED && error != ERROR_PIPE_BUSY) break;
    Sleep(kClaimPauseMs);
  }
  if (!opened) {
    LogLine(problem);
    return static_cast<int>(error != 0 ? error : ERROR_PIPE_BUSY);
  }
  {
    std::lock_guard lock(Run().mutex);
    Run().supervisor = &supervisor;
    Run().server = &server;
  }
  TunnelRequestHandler handler(supervisor, ExecutablePath().parent_path(), LogLine);
  LogLine("serving on " + endpoint + ", data in " + PathToUtf8(dataFolder));
  server.run([&](const Caller& caller,
                 std::string_view request) { return handler.HandleRequest(caller, request); },
             LogLine);
  {
    std::lock_guard lock(Run().mutex);
    Run().supervisor = nullptr;
    Run().server = nullptr;
  }
  supervisor.Shutdown();
  return 0;
}

void WINAPI RunServiceMain(DWORD, LPWSTR*) {
  const std::wstring name = ServiceName();
  Run().statusHandle = RegisterServiceCtrlHandlerW(name.c_str(), OnServiceControl);
  if (!Run().statusHandle) return;
  ReportStatus(SERVICE_START_PENDING, 0, 0);
  // Checked at every start too: the folders may have changed since the installation.
  if (std::string problem = CheckSystemOwned(ExecutablePath()); !problem.empty()) {
    LogLine("refusing to run: " + problem);
    ReportStatus(SERVICE_STOPPED, 0, ERROR_ACCESS_DENIED);
    return;
  }
  ReportStatus(SERVICE_RUNNING, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN, 0);
  const int result = ServeRequests();
  ReportStatus(SERVICE_STOPPED, 0, static_cast<DWORD>(result));
}

// The program's path as the service's binary path: quoted, a backslash before every quote.
std::wstring BinaryPath() {
  const std::filesystem::path program = ExecutablePath();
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

void WaitUntilStopped(SC_HANDLE service) {
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service, &status) || status.dwCurrentState == SERVICE_STOPPED) return;
    Sleep(kReplacePauseMs);
  }
}

}  // namespace

int InstallService() {
  // The system will run this file at every boot: nobody but the system and the Administrators
  // may be able to change it or the folders it lies in.
  if (std::string problem = CheckSystemOwned(ExecutablePath()); !problem.empty()) {
    LogLine("refusing to install: " + problem);
    return ERROR_ACCESS_DENIED;
  }
  const std::wstring binaryPath = BinaryPath();
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
  if (!manager) return static_cast<int>(GetLastError());
  const std::wstring name = ServiceName();
  if (SC_HANDLE existing = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS)) {
    SERVICE_STATUS status{};
    ControlService(existing, SERVICE_CONTROL_STOP, &status);
    // The old process lets go of the pipe and the registration only once it has stopped.
    WaitUntilStopped(existing);
    DeleteService(existing);
    CloseServiceHandle(existing);
    Sleep(1000);
  }
  const std::wstring displayName = WideFromUtf8(kServiceDisplayName);
  // A deleted service stays "marked for deletion" until its last handle is closed.
  SC_HANDLE service = nullptr;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    service = CreateServiceW(manager, name.c_str(), displayName.c_str(), SERVICE_ALL_ACCESS,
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
  StartServiceW(service, 0, nullptr);
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return 0;
}

// A Windows service is registered with the service control manager; there is no unit to print.
int PrintServiceUnit(const std::string&) {
  LogLine("--print-unit: Windows services have no unit file");
  return static_cast<int>(ERROR_NOT_SUPPORTED);
}

int UninstallService() {
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (!manager) return static_cast<int>(GetLastError());
  const std::wstring name = ServiceName();
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_ALL_ACCESS);
  if (!service) {
    CloseServiceHandle(manager);
    return 0;
  }
  SERVICE_STATUS status{};
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  WaitUntilStopped(service);
  const int result = DeleteService(service) ? 0 : static_cast<int>(GetLastError());
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return result;
}

int RunRequestLoop(bool console) {
  if (console) {
    // Ctrl-C or closing the console stops the core too, instead of leaving it behind.
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
    ServeRequests();
    return 0;
  }
  std::wstring name = ServiceName();
  SERVICE_TABLE_ENTRYW table[] = {{name.data(), RunServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherW(table)) return static_cast<int>(GetLastError());
  return 0;
}

}  // namespace nimbo::tunnel
