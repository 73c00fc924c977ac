/*
 * Splits a comma-separated environment variable into the names that may be passed on.
 */
#include <sstream>

#include "tunnel_link/tunnel_paths.h"
#include "tunnel_service/service_files.h"

namespace nimbo::tunnel {

std::vector<std::string> coreEnvironmentPassThrough() {
  std::vector<std::string> names;
  std::istringstream list(environmentValue("NIMBO_TUNNEL_CORE_ENV").value_or(""));
  std::string name;
  while (std::getline(list, name, ',')) {
    // Of "A,,B=1" only A is kept: a name with '=' would garble the NAME=value entry.
    if (name.empty() || name.find('=') != std::string::npos) continue;
    if (name.rfind("ENABLE_DEPRECATED_", 0) == 0) continue;
    names.push_back(name);
  }
  return names;
}

}  // namespace nimbo::tunnel
