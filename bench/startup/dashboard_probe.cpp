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
#include "ui/client_backend.h"
#include "ui/client_bridge.h"
#include "ui/ui_fonts.h"

Q_IMPORT_QML_PLUGIN(Nimbo_UiPlugin)

namespace {

using namespace nimbo;

class FixedBackend : public ClientBackend {
 public:
  explicit FixedBackend(ClientState state) : state_(std::move(state)) {}
  const ClientState& state() const override { return state_; }
  QCoro::Task<> perform(ClientAction) override { co_return; }
  QCoro::Task<bool> registerAccount(actions::Register) override { co_return false; }
  QCoro::Task<> prepareForExit() override { co_return; }

 private:
  ClientState state_;
};

ClientState dashboardWithNodes(int count) {
  static const char* const kFlags[] = {"🇯🇵", "🇭🇰", "🇸🇬", "🇺🇸", "🇰🇷", "🇩🇪", "🇬🇧", "🇫🇷"};
  ClientState state;
  AppSession::Fields fields;
  fields.baseUrl = QStringLiteral("https://portal.nimbo.example");
  fields.deviceId = QStringLiteral("bench-device");
  fields.authToken = QStringLiteral("token");
  fields.deviceToken = QStringLiteral("device-token");
  fields.userEmail = QStringLiteral("bench@nimbo.example");
  fields.nodeSelectionMode = NodeSelectionMode::manual;
  state.session = AppSession(fields);
  state.account = AccountSnapshot();
  state.account->state = QStringLiteral("active");
  QList<ProxyNode> nodes;
  for (int i = 0; i < count; ++i) {
    NodeDisplayMeta meta;
    meta.flag = QString::fromUtf8(kFlags[i % 8]);
    nodes.append(ProxyNode(QStringLiteral("node-%1").arg(i + 1), QStringLiteral("socks"),
                           QStringLiteral("127.0.0.1"), 1000 + i)
                     .withDisplayMeta(meta)
                     .withMeasuredLatency(30 + (i * 37) % 260));
  }
  state.nodes = sortedNodes(nodes);
  state.session = state.session->copyWith({.selectedNodeTag = state.nodes.front().tag()});
  state.busy = false;
  return state;
}

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceMain;
  sinceMain.start();
  const qint64 beforeMain = nimbo::bench::millisecondsSinceProcessStart();
  QApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  installUiFonts();
  FixedBackend backend(dashboardWithNodes(50));
  ClientBridge bridge(backend);
  ClientBridge::setInstance(&bridge);
  QQmlApplicationEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Nimbo/Ui/Main.qml")));
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
  if (!window) return 1;
  nimbo::bench::endRunAtFirstFrame(*window, beforeMain, sinceMain);
  window->show();
  const int code = QApplication::exec();
  ClientBridge::setInstance(nullptr);
  return code;
}
