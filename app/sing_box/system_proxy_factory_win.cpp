/*
 * Makes the Windows proxy switch, with its snapshot store on the given preferences path.
 */
#include "sing_box/system_proxy_factory.h"
#include "sing_box/windows_system_proxy.h"

namespace nimbo {

std::unique_ptr<DesktopSystemProxy> createDesktopSystemProxy(const QString& preferencesPath) {
  return std::make_unique<WindowsSystemProxy>(nullptr, SystemProxySnapshotStore(preferencesPath));
}

}  // namespace nimbo
