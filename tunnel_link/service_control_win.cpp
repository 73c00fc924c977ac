#include <windows.h>

#include "tunnel_link/protocol.h"
#include "tunnel_link/service_control.h"
#include "tunnel_link/wide_text.h"

namespace nimbo::tunnel {

ServiceState queryServiceState() {
  ServiceState state;
  SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return state;
  const std::wstring name = wideFromUtf8(kServiceName);
  SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_STATUS);
  if (!service) {
    CloseServiceHandle(manager);
    return state;
  }
  state.installed = true;
  SERVICE_STATUS_PROCESS status{};
  DWORD needed = 0;
  if (QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<LPBYTE>(&status),
                           sizeof status, &needed)) {
    state.running = status.dwCurrentState == SERVICE_RUNNING;
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return state;
}

}  // namespace nimbo::tunnel
