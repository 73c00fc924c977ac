#include <unistd.h>

#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QList>

#include "desktop/desktop_shell.h"
#include "platform.h"

namespace nimbo::runner {

void setProgramIdentity() {
  // The same icon as the tray's; windows made later take it from the application.
  QGuiApplication::setWindowIcon(QIcon(DesktopShellOptions{}.trayIconPath));
}

void attachParentConsole() {}

void followSystemTitleBarTheme(QWindow&) {}

std::optional<qint64> millisecondsSinceProcessStart() {
  // The start time in /proc/self/stat is in clock ticks since boot; /proc/uptime gives the
  // seconds since boot now.
  QFile stat(QStringLiteral("/proc/self/stat"));
  QFile uptime(QStringLiteral("/proc/uptime"));
  if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray statLine = stat.readAll();
  // The command name in parentheses may contain spaces; the fields after it do not.
  const qsizetype afterName = statLine.lastIndexOf(')');
  if (afterName < 0) return std::nullopt;
  const QList<QByteArray> fields = statLine.mid(afterName + 2).split(' ');
  // Field 22 of the whole line is the 20th after the name (state is the first).
  if (fields.size() < 20) return std::nullopt;
  bool ok = false;
  const double startTicks = fields.at(19).toDouble(&ok);
  const long ticksPerSecond = sysconf(_SC_CLK_TCK);
  if (!ok || ticksPerSecond <= 0) return std::nullopt;
  const double upSeconds = uptime.readAll().split(' ').value(0).toDouble(&ok);
  if (!ok) return std::nullopt;
  const double elapsed = upSeconds * 1000.0 - startTicks * 1000.0 / double(ticksPerSecond);
  return elapsed < 0 ? 0 : static_cast<qint64>(elapsed);
}

}  // namespace nimbo::runner
