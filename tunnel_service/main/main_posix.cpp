// Entry of nimbo_tunnel_service on Linux.
#include <string>
#include <vector>

#include "tunnel_service/service_host.h"

int main(int argc, char** argv) {
  return nimbo::tunnel::runTunnelServiceProgram(std::vector<std::string>(argv + 1, argv + argc));
}
