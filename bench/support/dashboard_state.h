// The state the screens' benches start from: a signed-in, active account on the dashboard with
// its nodes in manual selection, held by a backend that never starts an operation. The real
// client's nodes arrive over the network, which would measure the network instead of the
// screens.
#pragma once

#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QString>
#include <functional>
#include <utility>

#include "ui/client_backend.h"

namespace nimbo::bench {

// Holds a state the bench sets or changes directly; the operations are never started.
class StateBackend : public ClientBackend {
 public:
  explicit StateBackend(ClientState state) : state_(std::move(state)) {}
  const ClientState& state() const override { return state_; }
  void update(const std::function<void(ClientState&)>& change) {
    change(state_);
    Q_EMIT stateChanged();
  }
  QCoro::Task<> perform(ClientAction) override { co_return; }
  QCoro::Task<bool> registerAccount(actions::Register) override { co_return false; }
  QCoro::Task<> prepareForExit() override { co_return; }

 private:
  ClientState state_;
};

// What a bench shows for node i (counted from 0): its flag and its measured latency.
struct NodeFigures {
  QString flag;
  int latencyMs = 0;
};

// `count` measured nodes named node-1, node-2, ... in the order the client sorts them, the first
// of that order chosen.
inline ClientState dashboardWithNodes(int count, const std::function<NodeFigures(int)>& figures) {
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
    const NodeFigures node = figures(i);
    NodeDisplayMeta meta;
    meta.flag = node.flag;
    nodes.append(ProxyNode(QStringLiteral("node-%1").arg(i + 1), QStringLiteral("socks"),
                           QStringLiteral("127.0.0.1"), 1000 + i)
                     .withDisplayMeta(meta)
                     .withMeasuredLatency(node.latencyMs));
  }
  state.nodes = sortedNodes(nodes);
  state.session = state.session->copyWith({.selectedNodeTag = state.nodes.front().tag()});
  state.busy = false;
  return state;
}

// Loads the screens' main window into `engine` from the module's resources; null when it did
// not load.
inline QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine) {
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QStringLiteral("qrc:/qt/qml/Nimbo/Ui/Main.qml")));
  return qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
}

}  // namespace nimbo::bench
