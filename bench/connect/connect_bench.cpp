// Connect time of the local proxy mode with the real core: from the start request to the
// system proxy pointing at the local port (the real gsettings, keyfile backend in a temporary
// folder), against what the start must take anyway: the core's own `check` of the same
// configuration plus the 900 ms the start watches the new process (a service configuration of
// three nodes, global routing: nothing to download at start). Prints the medians and the
// ratio; the goal is at most 1.3.
//
//   connect_bench CORE [RUNS]      (port 7897 must be free)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/process_sing_box_controller.h"
#include "core_config/client_config.h"
#include "support/task_runner.h"
#include "system_proxy/gnome_system_proxy.h"
#include "system_proxy/system_proxy_snapshot_store.h"

using namespace nimbo;

namespace {

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

Json benchConfig() {
  QFile file(QStringLiteral(NIMBO_BENCH_CONFIG));
  file.open(QIODevice::ReadOnly);
  return prepareClientConfig(Json::parse(file.readAll().toStdString()), QString(),
                             RoutingMode::global, {});
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc < 2) {
    std::fprintf(stderr, "usage: connect_bench CORE [RUNS]\n");
    return 2;
  }
  const QString core = QString::fromLocal8Bit(argv[1]);
  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  QTemporaryDir home;
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
  qputenv("GSETTINGS_BACKEND", "keyfile");

  const Json config = benchConfig();
  const QString checked = home.filePath(QStringLiteral("check.json"));
  {
    QFile out(checked);
    out.open(QIODevice::WriteOnly);
    out.write(QByteArray::fromStdString(buildDesktopProcessConfig(config).dump()));
  }

  std::vector<double> checks;
  std::vector<double> connects;
  for (int i = 0; i < runs; ++i) {
    QElapsedTimer timer;
    timer.start();
    QProcess check;
    check.start(core, {QStringLiteral("check"), QStringLiteral("-c"), checked});
    check.waitForFinished(30000);
    checks.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    if (check.exitCode() != 0) {
      std::fprintf(stderr, "check failed: %s\n", check.readAllStandardError().constData());
      return 1;
    }

    ProcessSingBoxController controller(
        std::make_unique<GnomeSystemProxy>(
            nullptr, SystemProxySnapshotStore(home.filePath(QStringLiteral("p.ini")))),
        ProcessSingBoxController::Options{core});
    timer.restart();
    try {
      test::run(controller.start(config, QString()));
    } catch (const std::exception& error) {
      std::fprintf(stderr, "start failed: %s\n", error.what());
      return 1;
    }
    connects.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    test::run(controller.stop());
  }
  const double check = median(checks);
  const double connect = median(connects);
  std::printf("core %s, %d runs\n", qPrintable(core), runs);
  std::printf("check: %.0f ms median (min %.0f, max %.0f)\n", check,
              *std::min_element(checks.begin(), checks.end()),
              *std::max_element(checks.begin(), checks.end()));
  std::printf("connect (start to system proxy set): %.0f ms median (min %.0f, max %.0f)\n", connect,
              *std::min_element(connects.begin(), connects.end()),
              *std::max_element(connects.begin(), connects.end()));
  std::printf("ratio to check + 900 ms: %.2f (goal <= 1.30)\n", connect / (check + 900.0));
  return 0;
}
