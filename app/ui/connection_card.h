// The Connect tab's connection card and its connection-mode section: the state, the switch, the
// routing and carrying choices and the facts under them. QML reaches it as Client.connection.
// Each value has its own signal, sent only when that value changed, so that a commit which only
// moves a node's latency wakes none of the card's bindings.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QVariantList>
#include <optional>

#include "controller/client_state.h"
#include "text/app_text.h"

namespace nimbo {

class ClientBridge;

class ConnectionCard : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("The connection card is Client.connection")

  // "connected", "connecting" or "disconnected".
  Q_PROPERTY(QString status READ status NOTIFY statusChanged)
  Q_PROPERTY(QString headline READ headline NOTIFY headlineChanged)
  // The line in use (or chosen), after "smart ·" while the client picks it.
  Q_PROPERTY(QString lineText READ lineText NOTIFY lineTextChanged)
  Q_PROPERTY(bool switchOn READ switchOn NOTIFY switchOnChanged)
  Q_PROPERTY(bool switchEnabled READ switchEnabled NOTIFY switchEnabledChanged)
  Q_PROPERTY(bool routingEnabled READ routingEnabled NOTIFY routingEnabledChanged)
  // The stored text of the routing mode: "rule" or "global".
  Q_PROPERTY(QString routingMode READ routingMode NOTIFY routingModeChanged)
  Q_PROPERTY(QString routeText READ routeText NOTIFY routeTextChanged)
  // The effective connection mode: "local_proxy" or "native_tunnel".
  Q_PROPERTY(QString connectionMode READ connectionMode NOTIFY connectionModeChanged)
  Q_PROPERTY(QString connectionModeText READ connectionModeText NOTIFY connectionModeTextChanged)
  Q_PROPERTY(QString statusStripText READ statusStripText NOTIFY statusStripTextChanged)
  // The connection runs: the strip shows the lock.
  Q_PROPERTY(bool locked READ locked NOTIFY lockedChanged)
  // The tunnel service card shows while the TUN mode is chosen.
  Q_PROPERTY(bool showTunnelCard READ showTunnelCard NOTIFY showTunnelCardChanged)
  // The segments of the two choices: value, label, icon.
  Q_PROPERTY(QVariantList routingOptions READ routingOptions NOTIFY optionsChanged)
  Q_PROPERTY(QVariantList connectionModeOptions READ connectionModeOptions NOTIFY optionsChanged)

 public:
  explicit ConnectionCard(ClientBridge& client, QObject* parent = nullptr);

  QString status() const { return status_; }
  QString headline() const { return headline_; }
  QString lineText() const { return lineText_; }
  bool switchOn() const { return switchOn_; }
  bool switchEnabled() const { return switchEnabled_; }
  bool routingEnabled() const { return routingEnabled_; }
  QString routingMode() const { return routingMode_; }
  QString routeText() const { return routeText_; }
  QString connectionMode() const { return connectionMode_; }
  QString connectionModeText() const { return connectionModeText_; }
  QString statusStripText() const { return statusStripText_; }
  bool locked() const { return locked_; }
  bool showTunnelCard() const { return showTunnelCard_; }
  QVariantList routingOptions() const { return routingOptions_; }
  QVariantList connectionModeOptions() const { return connectionModeOptions_; }

  void update(const ClientState& state, const AppText& text);

  Q_INVOKABLE void toggleConnection();
  Q_INVOKABLE void selectRoutingMode(const QString& mode);
  Q_INVOKABLE void selectConnectionMode(const QString& mode);

 Q_SIGNALS:
  void statusChanged();
  void headlineChanged();
  void lineTextChanged();
  void switchOnChanged();
  void switchEnabledChanged();
  void routingEnabledChanged();
  void routingModeChanged();
  void routeTextChanged();
  void connectionModeChanged();
  void connectionModeTextChanged();
  void statusStripTextChanged();
  void lockedChanged();
  void showTunnelCardChanged();
  void optionsChanged();

 private:
  ClientBridge* client_;
  QString status_;
  QString headline_;
  QString lineText_;
  bool switchOn_ = false;
  bool switchEnabled_ = false;
  bool routingEnabled_ = true;
  QString routingMode_;
  QString routeText_;
  QString connectionMode_;
  QString connectionModeText_;
  QString statusStripText_;
  bool locked_ = false;
  bool showTunnelCard_ = false;
  std::optional<AppLocale> optionsLocale_;
  QVariantList routingOptions_;
  QVariantList connectionModeOptions_;
};

}  // namespace nimbo
