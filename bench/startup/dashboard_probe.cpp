// The client's screens at start-up with the dashboard of a signed-in account and 50 nodes:
// the real Nimbo.Ui module, fonts and style, over a backend that only holds that state (the
// nodes of a real client arrive over the network after its first frame, which would measure
// the network instead of the screens). With --quit-after-first-frame it prints the
// milliseconds from process start to the first drawn frame and exits.
#include <QApplication>
#include <QElapsedTimer>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QtQml/QQmlExtensionPlugin>

#include "startup_clock.h"
#include "support/dashboard_state.h"
#include "ui/client_bridge.h"
#include "ui/ui_fonts.h"

Q_IMPORT_QML_PLUGIN(Nimbo_UiPlugin)

namespace {

using namespace nimbo;

bench::NodeFigures nodeFigures(int i) {
  static const char* const kFlags[] = {"🇯🇵", "🇭🇰", "🇸🇬", "🇺🇸", "🇰🇷", "🇩🇪", "🇬🇧", "🇫🇷"};
  return {QString::fromUtf8(kFlags[i % 8]), 30 + (i * 37) % 260};
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceMain;
  sinceMain.start();
  const qint64 beforeMain = nimbo::bench::millisecondsSinceProcessStart();
  QApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  installUiFonts();
  bench::StateBackend backend(bench::dashboardWithNodes(50, nodeFigures));
  ClientBridge bridge(backend);
  ClientBridge::setInstance(&bridge);
  QQmlApplicationEngine engine;
  QQuickWindow* window = bench::loadMainWindow(engine);
  if (!window) return 1;
  nimbo::bench::endRunAtFirstFrame(*window, beforeMain, sinceMain);
  window->show();
  const int code = QApplication::exec();
  ClientBridge::setInstance(nullptr);
  return code;
}
