// What TUN mode needs from the program that hosts the controller: the tunnel channel (`nimbo`
// answers it in-process with the desktop runner's handler), the TUN controller on that channel,
// and the configuration that controller hands to the tunnel service.
#pragma once

#include <functional>
#include <memory>

#include "core/sing_box_controller.h"
#include "json/json.h"

namespace nimbo::cli {

struct TunnelWiring {
  // Makes the TUN-mode core controller on the channel registered for this process.
  std::function<std::unique_ptr<SingBoxController>()> nativeTunnelController;
};

// Registers the tunnel channel of this process (once; the application object must exist) and
// gives the TUN wiring.
TunnelWiring wireTunnelChannel();

// The configuration the TUN controller hands to the tunnel service for a configuration already
// prepared for a node (prepareClientConfig).
Json tunnelServiceConfig(const Json& prepared);

}  // namespace nimbo::cli
