// Milliseconds since the process was created (Linux), so that the dynamic loading before main
// counts as it does for the client, and the end of a start-up run at the first frame.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QQuickWindow>
#include <QTimer>
#include <cstdio>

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

// With --quit-after-first-frame: prints "first frame after N ms" (N counted from the creation
// of the process) the moment the first frame is swapped, and ends the event loop there, so that
// neither the time nor the peak memory takes in work a screen schedules after its first frame.
// With --quit-after-settling MS: the same line, then the program runs MS milliseconds longer
// before it ends (what the screens make after their first frame then counts too).
inline void endRunAtFirstFrame(QQuickWindow& window, qint64 beforeMain,
                               const QElapsedTimer& sinceMain) {
  const QStringList arguments = QCoreApplication::arguments();
  const bool quit = arguments.contains(QStringLiteral("--quit-after-first-frame"));
  const int settle = arguments.indexOf(QStringLiteral("--quit-after-settling"));
  if (!quit && settle < 0) return;
  const int settleMs = settle >= 0 ? arguments.value(settle + 1).toInt() : 0;
  QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [&sinceMain, beforeMain, settleMs, reported = false]() mutable {
        if (reported) return;
        reported = true;
        std::printf("first frame after %lld ms\n",
                    static_cast<long long>(beforeMain + sinceMain.elapsed()));
        std::fflush(stdout);
        if (settleMs > 0) {
          QTimer::singleShot(settleMs, qApp, [] { QCoreApplication::exit(0); });
        } else {
          QCoreApplication::exit(0);
        }
      },
      Qt::DirectConnection);
}

}  // namespace nimbo::bench
