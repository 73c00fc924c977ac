// What the screens need from the client: its state, a signal on every change, and the
// operations they start. ControllerBackend serves it from the real ClientController; tests feed
// the bridge a backend whose state they set directly.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include "controller/client_controller.h"
#include "controller/client_state.h"
#include "core/native_tunnel_controller.h"

namespace nimbo {

class ClientBackend : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ClientBackend() override = default;

  virtual const ClientState& state() const = 0;

  virtual QCoro::Task<> refreshAfterResume() = 0;
  virtual QCoro::Task<> bootstrapLoggedInSession() = 0;
  virtual QCoro::Task<> login(QString baseUrl, QString email, QString password) = 0;
  virtual QCoro::Task<bool> registerAccount(QString baseUrl, QString email, QString password,
                                            QString passwordConfirm,
                                            std::optional<QString> referralCode) = 0;
  virtual QCoro::Task<> logout() = 0;
  virtual QCoro::Task<> toggleConnection() = 0;
  virtual QCoro::Task<> selectNode(QString tag) = 0;
  virtual QCoro::Task<> selectSmartNode() = 0;
  virtual QCoro::Task<> selectRoutingMode(RoutingMode mode) = 0;
  virtual QCoro::Task<> selectConnectionMode(ConnectionMode mode) = 0;
  virtual QCoro::Task<> saveCustomRules(QList<CustomRule> rules) = 0;
  virtual QCoro::Task<> revokeDevice(UserDevice device) = 0;
  virtual QCoro::Task<> markNotificationRead(QString id) = 0;
  virtual QCoro::Task<> openNotificationAction(AppNotification notification) = 0;
  virtual QCoro::Task<> openBillingCenter(QString tab) = 0;
  virtual QCoro::Task<> requestPasswordReset(QString email) = 0;
  virtual QCoro::Task<> requestVerification(QString email) = 0;
  virtual QCoro::Task<> selectLocale(AppLocale locale) = 0;

  // The tunnel service card talks to the runner's tunnel channel itself, below the controller.
  virtual QCoro::Task<TunnelServiceStatus> tunnelPluginStatus() = 0;
  // May ask the user for administrator rights. Fails when the runner has no tunnel channel.
  virtual QCoro::Task<TunnelServiceInstallResult> installTunnelPlugin() = 0;

  // The last step before the process ends: a local proxy core is stopped and the system proxy
  // put back, so that no setting points at a port nobody serves any more. A TUN core belongs to
  // the tunnel service and keeps running.
  virtual QCoro::Task<> prepareForExit() = 0;

 Q_SIGNALS:
  void stateChanged();
};

class ControllerBackend : public ClientBackend {
  Q_OBJECT

 public:
  explicit ControllerBackend(ClientController& controller, QObject* parent = nullptr);

  const ClientState& state() const override { return controller_->state(); }

  QCoro::Task<> refreshAfterResume() override;
  QCoro::Task<> bootstrapLoggedInSession() override;
  QCoro::Task<> login(QString baseUrl, QString email, QString password) override;
  QCoro::Task<bool> registerAccount(QString baseUrl, QString email, QString password,
                                    QString passwordConfirm,
                                    std::optional<QString> referralCode) override;
  QCoro::Task<> logout() override;
  QCoro::Task<> toggleConnection() override;
  QCoro::Task<> selectNode(QString tag) override;
  QCoro::Task<> selectSmartNode() override;
  QCoro::Task<> selectRoutingMode(RoutingMode mode) override;
  QCoro::Task<> selectConnectionMode(ConnectionMode mode) override;
  QCoro::Task<> saveCustomRules(QList<CustomRule> rules) override;
  QCoro::Task<> revokeDevice(UserDevice device) override;
  QCoro::Task<> markNotificationRead(QString id) override;
  QCoro::Task<> openNotificationAction(AppNotification notification) override;
  QCoro::Task<> openBillingCenter(QString tab) override;
  QCoro::Task<> requestPasswordReset(QString email) override;
  QCoro::Task<> requestVerification(QString email) override;
  QCoro::Task<> selectLocale(AppLocale locale) override;
  QCoro::Task<TunnelServiceStatus> tunnelPluginStatus() override;
  QCoro::Task<TunnelServiceInstallResult> installTunnelPlugin() override;
  QCoro::Task<> prepareForExit() override;

 private:
  QPointer<ClientController> controller_;
};

}  // namespace nimbo
