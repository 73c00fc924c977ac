// The tunnel service card's own state: the last service status it received and its busy flag.
// One object lives inside each card; a card made anew queries the status afresh, and a card that
// went away drops the answers still on their way.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QQmlParserStatus>
#include <optional>

#include "core/native_tunnel_controller.h"
#include "text/app_text.h"

namespace nimbo {

class ClientBridge;

// The card's texts for a status (none until the first answer), in the language of text.
struct TunnelCardView {
  // A Material Icons ligature name and its colour class: "pending", "running", "stopped" or
  // "missing".
  QString statusIcon;
  QString statusTone;
  QString statusText;
  QString installLabel;
  QString installIcon;
};

TunnelCardView tunnelCardView(const std::optional<TunnelServiceStatus>& status,
                              const AppText& text = AppText());

// What the card shows after an installation, as a snack message.
QString installOutcomeMessage(const std::optional<TunnelServiceInstallResult>& result,
                              const AppText& text = AppText());

class TunnelPluginState : public QObject, public QQmlParserStatus {
  Q_OBJECT
  Q_INTERFACES(QQmlParserStatus)
  QML_ELEMENT

  Q_PROPERTY(bool busy READ busy NOTIFY changed)
  Q_PROPERTY(QString statusIcon READ statusIcon NOTIFY changed)
  Q_PROPERTY(QString statusTone READ statusTone NOTIFY changed)
  Q_PROPERTY(QString statusText READ statusText NOTIFY changed)
  Q_PROPERTY(QString installLabel READ installLabel NOTIFY changed)
  Q_PROPERTY(QString installIcon READ installIcon NOTIFY changed)

 public:
  explicit TunnelPluginState(QObject* parent = nullptr);
  // Over a given client; QML's instances use the registered one.
  TunnelPluginState(ClientBridge* client, QObject* parent);
  ~TunnelPluginState() override;

  bool busy() const { return busy_; }
  QString statusIcon() const { return view().statusIcon; }
  QString statusTone() const { return view().statusTone; }
  QString statusText() const { return view().statusText; }
  QString installLabel() const { return view().installLabel; }
  QString installIcon() const { return view().installIcon; }

  // Both do nothing while the card is busy.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void install();

  void classBegin() override {}
  // A card queries the status once when it is made.
  void componentComplete() override;

 Q_SIGNALS:
  void changed();

 private:
  TunnelCardView view() const;
  void setBusy(bool busy);
  QCoro::Task<> runRefresh();
  QCoro::Task<> runInstall();

  QPointer<ClientBridge> client_;
  std::optional<TunnelServiceStatus> status_;
  bool busy_ = false;
};

}  // namespace nimbo
