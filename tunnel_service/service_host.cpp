#include "tunnel_service/service_host.h"

#include <cstdio>
#include <mutex>

namespace nimbo::tunnel {

// Whatever platform entry calls this has already turned its arguments into UTF-8; only the first
// one counts, and it must match a switch exactly.
int runTunnelServiceProgram(const std::vector<std::string>& arguments) {
  const std::string first = arguments.empty() ? std::string() : arguments.front();
  if (first == "--install") return installService();
  if (first == "--uninstall") return uninstallService();
  if (first == "--console") return runRequestLoop(true);
  if (first == "--print-unit") return printServiceUnit(arguments.size() > 1 ? arguments[1] : "");
  return runRequestLoop(false);
}

void logLine(const std::string& line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fprintf(stderr, "nimbo_tunnel_service: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace nimbo::tunnel
