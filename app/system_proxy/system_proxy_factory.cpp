/*
 * Turns the session's list of desktop names into the kind of settings that can switch its proxy,
 * comparing names without regard to case.
 */
#include "system_proxy/system_proxy_factory.h"

#include <QStringList>

namespace nimbo {

LinuxProxyBackend linuxProxyBackendFor(const QString& currentDesktop) {
  static const QStringList kGnomeFamily{
      QStringLiteral("GNOME"), QStringLiteral("GNOME-Classic"), QStringLiteral("GNOME-Flashback"),
      QStringLiteral("Unity"), QStringLiteral("Cinnamon"),      QStringLiteral("X-Cinnamon"),
      QStringLiteral("MATE"),  QStringLiteral("Budgie"),        QStringLiteral("Pantheon")};
  // The first known name decides and unknown ones are passed over: "ubuntu:GNOME" skips ubuntu and
  // gives gnome. An empty list, or one without a known name, gives none.
  for (const QString& name : currentDesktop.split(u':', Qt::SkipEmptyParts)) {
    const QString desktop = name.trimmed();
    if (desktop.compare(u"KDE", Qt::CaseInsensitive) == 0) return LinuxProxyBackend::kde;
    for (const QString& gnome : kGnomeFamily) {
      if (desktop.compare(gnome, Qt::CaseInsensitive) == 0) return LinuxProxyBackend::gnome;
    }
  }
  return LinuxProxyBackend::none;
}

}  // namespace nimbo
