/*
 * Builds the registry-based proxy switch, the one choice on Windows, with its store at the given
 * path.
 */
#include "system_proxy/system_proxy_factory.h"
#include "system_proxy/windows_system_proxy.h"

namespace nimbo {

std::unique_ptr<DesktopSystemProxy> createDesktopSystemProxy(const QString& preferencesPath) {
  return std::make_unique<WindowsSystemProxy>(nullptr, SystemProxySnapshotStore(preferencesPath));
}

}  // namespace nimbo
