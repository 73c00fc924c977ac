// What one latency measurement costs the screens: the real Nimbo.Ui main window, signed in with
// 60 nodes and the manual list open, takes a state change in which one node's latency differs,
// and the bench times that change through to the point where the rows show it (bindings
// evaluated, rows made or updated, objects of the old rows deleted). The counter rows_made says
// how many node rows were made anew per change: one changed figure should need none.
//
// Runs on the offscreen platform with the software renderer unless a display is given.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlIncubationController>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QThread>
#include <QtQml/QQmlExtensionPlugin>
#include <algorithm>
#include <functional>

#include "support/dashboard_state.h"
#include "ui/client_bridge.h"
#include "ui/ui_fonts.h"

Q_IMPORT_QML_PLUGIN(Nimbo_UiPlugin)

namespace {

using namespace nimbo;

constexpr int kNodes = 60;

// Latencies 10 ms apart, so that the changed one below keeps its place in the order.
bench::NodeFigures nodeFigures(int i) { return {QStringLiteral("🇯🇵"), 30 + 10 * i}; }

// Rows made by views are reachable only as visual children.
void collectRows(QQuickItem* item, QList<QQuickItem*>& rows) {
  if (item->objectName().startsWith(QStringLiteral("nodeTile_"))) rows.append(item);
  for (QQuickItem* child : item->childItems()) collectRows(child, rows);
}

QList<QQuickItem*> nodeRows(QQuickItem* root) {
  QList<QQuickItem*> rows;
  collectRows(root, rows);
  return rows;
}

// Until the screens are idle: rows made in the background included, old ones deleted.
void flush(QQmlEngine& engine) {
  QCoreApplication::processEvents();
  while (engine.incubationController() &&
         engine.incubationController()->incubatingObjectCount() > 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

void BM_OneLatencyChanges(benchmark::State& benchState) {
  bench::StateBackend backend(bench::dashboardWithNodes(kNodes, nodeFigures));
  ClientBridge bridge(backend);
  ClientBridge::setInstance(&bridge);
  {
    QQmlApplicationEngine engine;
    QQuickWindow* window = bench::loadMainWindow(engine);
    if (!window) {
      benchState.SkipWithError("Main.qml did not load");
      return;
    }
    window->show();
    // The dashboard and the manual list are made in the background; wait for every row.
    QDeadlineTimer deadline(30000);
    while (nodeRows(window->contentItem()).size() < kNodes && !deadline.hasExpired()) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      QThread::msleep(2);
    }
    if (nodeRows(window->contentItem()).size() < kNodes) {
      benchState.SkipWithError("the node rows were not made");
      return;
    }
    const int changed = kNodes / 2;
    const std::int64_t base = backend.state().nodes[changed].latencyMs().value_or(0);
    std::int64_t made = 0;
    std::int64_t step = 0;
    for (auto _ : benchState) {
      benchState.PauseTiming();
      // Guarded: the memory of a deleted row may hold a new one, which a plain pointer would
      // take for the old row.
      QList<QPointer<QQuickItem>> before;
      for (QQuickItem* row : nodeRows(window->contentItem())) before.append(row);
      benchState.ResumeTiming();
      backend.update([&](ClientState& s) {
        s.nodes[changed] = s.nodes[changed].withMeasuredLatency(base + 1 + (step++ % 5));
      });
      flush(engine);
      benchState.PauseTiming();
      const qsizetype kept =
          std::count_if(before.begin(), before.end(),
                        [](const QPointer<QQuickItem>& row) { return !row.isNull(); });
      made += nodeRows(window->contentItem()).size() - kept;
      benchState.ResumeTiming();
    }
    benchState.counters["rows_made"] =
        benchmark::Counter(static_cast<double>(made), benchmark::Counter::kAvgIterations);
  }
  ClientBridge::setInstance(nullptr);
}
BENCHMARK(BM_OneLatencyChanges)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  if (qEnvironmentVariableIsEmpty("QT_QUICK_BACKEND")) qputenv("QT_QUICK_BACKEND", "software");
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  installUiFonts();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
