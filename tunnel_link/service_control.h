// The tunnel service as the operating system's service manager sees it.
#pragma once

#include <string_view>

namespace nimbo::tunnel {

// Name of the systemd unit on Linux.
inline constexpr std::string_view kSystemdUnitName = "nimbo-tunnel.service";

struct ServiceState {
  // Registered with the service manager.
  bool installed = false;
  // In the running state.
  bool running = false;
};

// Asks the service manager; a manager that cannot be asked means not installed, not running.
ServiceState queryServiceState();

}  // namespace nimbo::tunnel
