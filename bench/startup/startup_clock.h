// Milliseconds since the process was created (Linux), so that the dynamic loading before main
// counts as it does for the client.
#pragma once

#include <unistd.h>

#include <QFile>
#include <QList>

namespace nimbo::bench {

inline qint64 millisecondsSinceProcessStart() {
  QFile stat(QStringLiteral("/proc/self/stat"));
  QFile uptime(QStringLiteral("/proc/uptime"));
  if (!stat.open(QIODevice::ReadOnly) || !uptime.open(QIODevice::ReadOnly)) return 0;
  const QByteArray line = stat.readAll();
  const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
  if (fields.size() < 20) return 0;
  const double startTicks = fields.at(19).toDouble();
  const double upSeconds = uptime.readAll().split(' ').value(0).toDouble();
  const double elapsed = upSeconds * 1000.0 - startTicks * 1000.0 / double(sysconf(_SC_CLK_TCK));
  return elapsed < 0 ? 0 : static_cast<qint64>(elapsed);
}

}  // namespace nimbo::bench
