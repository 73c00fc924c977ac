// Choosing the system proxy switch of this platform and desktop.
#pragma once

#include <QString>
#include <memory>

#include "system_proxy/desktop_system_proxy.h"

namespace nimbo {

// The system proxy switch of this platform and desktop, with nothing saved and nothing applied.
std::unique_ptr<DesktopSystemProxy> createDesktopSystemProxy(const QString& preferencesPath = {});

// Which Linux desktop settings switch the proxy, from XDG_CURRENT_DESKTOP (a colon-separated
// list, most specific first).
enum class LinuxProxyBackend { gnome, kde, none };
LinuxProxyBackend linuxProxyBackendFor(const QString& currentDesktop);

}  // namespace nimbo
