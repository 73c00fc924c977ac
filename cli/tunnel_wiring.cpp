#include "cli/tunnel_wiring.h"

#include "core/native_tunnel_controller.h"
#include "core/tunnel_channel.h"
#include "tunnel_bridge/link_tunnel_channel.h"

namespace nimbo::cli {

TunnelWiring wireTunnelChannel() {
  // The same channel the desktop runner registers: the tunnel link's handler, answering
  // in-process on a worker thread.
  if (!tunnelChannel()) registerTunnelChannel();
  return TunnelWiring{makeNativeTunnelControllerFactory()};
}

Json tunnelServiceConfig(const Json& prepared) { return buildDesktopTunnelConfig(prepared); }

}  // namespace nimbo::cli
