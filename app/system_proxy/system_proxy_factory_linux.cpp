/*
 * Builds the Linux proxy switch from the session's environment: the desktop list picks the
 * backend, and a GNOME or KDE backend takes over the snapshot store. A desktop without a backend
 * gets an object that only reports its name.
 */
#include <QProcessEnvironment>

#include "system_proxy/gnome_system_proxy.h"
#include "system_proxy/kde_system_proxy.h"
#include "system_proxy/system_proxy_factory.h"
#include "system_proxy/unsupported_system_proxy.h"

namespace nimbo {

std::unique_ptr<DesktopSystemProxy> createDesktopSystemProxy(const QString& preferencesPath) {
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  const QString desktop = environment.value(QStringLiteral("XDG_CURRENT_DESKTOP"));
  SystemProxySnapshotStore store(preferencesPath);
  switch (linuxProxyBackendFor(desktop)) {
    case LinuxProxyBackend::gnome:
      return std::make_unique<GnomeSystemProxy>(nullptr, std::move(store));
    case LinuxProxyBackend::kde: {
      const int version = environment.value(QStringLiteral("KDE_SESSION_VERSION")).toInt();
      // An unset or non-numeric version reads as 0 and counts as 5; 6 and above count as 6.
      return std::make_unique<KdeSystemProxy>(version >= 6 ? 6 : 5, nullptr, std::move(store));
    }
    case LinuxProxyBackend::none:
      break;
  }
  return std::make_unique<UnsupportedSystemProxy>(desktop);
}

}  // namespace nimbo
