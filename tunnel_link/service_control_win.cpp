/*
 * Copies the installed and running flags from the Windows service query for kServiceName into the
 * shared ServiceState.
 */
#include "tunnel_link/protocol.h"
#include "tunnel_link/service_control.h"
#include "tunnel_link/windows_calls.h"

namespace nimbo::tunnel {

ServiceState queryServiceState() {
  const win32::ServiceStatus status = win32::systemCalls().queryService(std::string(kServiceName));
  return {status.installed, status.running};
}

}  // namespace nimbo::tunnel
