// Entry of nimbo_tunnel_service on Windows (built with -municode: the arguments arrive as UTF-16).
#include <string>
#include <vector>

#include "tunnel_link/wide_text.h"
#include "tunnel_service/service_host.h"

int wmain(int argc, wchar_t** argv) {
  std::vector<std::string> arguments;
  for (int i = 1; i < argc; ++i) arguments.push_back(nimbo::tunnel::utf8FromWide(argv[i]));
  return nimbo::tunnel::runTunnelServiceProgram(arguments);
}
