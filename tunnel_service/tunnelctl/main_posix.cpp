// Entry of nimbo_tunnelctl on Linux.
#include <string>
#include <vector>

#include "tunnel_service/tunnelctl/tunnelctl.h"

int main(int argc, char** argv) {
  return nimbo::tunnel::runTunnelCtl(std::vector<std::string>(argv + 1, argv + argc));
}
