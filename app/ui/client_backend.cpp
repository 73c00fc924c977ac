#include "ui/client_backend.h"

namespace nimbo {

ControllerBackend::ControllerBackend(ClientController& controller, QObject* parent)
    : ClientBackend(parent), controller_(&controller) {
  connect(&controller, &ClientController::stateChanged, this, &ClientBackend::stateChanged);
}

QCoro::Task<> ControllerBackend::refreshAfterResume() { return controller_->refreshAfterResume(); }
// The screens follow the state; the outcomes are for the command line.
QCoro::Task<> ControllerBackend::bootstrapLoggedInSession() {
  co_await controller_->bootstrapLoggedInSession();
}
QCoro::Task<> ControllerBackend::login(QString baseUrl, QString email, QString password) {
  co_await controller_->login(std::move(baseUrl), std::move(email), std::move(password));
}
QCoro::Task<bool> ControllerBackend::registerAccount(QString baseUrl, QString email,
                                                     QString password, QString passwordConfirm,
                                                     std::optional<QString> referralCode) {
  const RegisterOutcome outcome = co_await controller_->registerAccount(
      std::move(baseUrl), std::move(email), std::move(password), std::move(passwordConfirm),
      std::move(referralCode));
  co_return outcome == RegisterOutcome::created;
}
QCoro::Task<> ControllerBackend::logout() { return controller_->logout(); }
QCoro::Task<> ControllerBackend::toggleConnection() { co_await controller_->toggleConnection(); }
QCoro::Task<> ControllerBackend::selectNode(QString tag) {
  return controller_->selectNode(std::move(tag));
}
QCoro::Task<> ControllerBackend::selectSmartNode() { return controller_->selectSmartNode(); }
QCoro::Task<> ControllerBackend::selectRoutingMode(RoutingMode mode) {
  return controller_->selectRoutingMode(mode);
}
QCoro::Task<> ControllerBackend::selectConnectionMode(ConnectionMode mode) {
  return controller_->selectConnectionMode(mode);
}
QCoro::Task<> ControllerBackend::saveCustomRules(QList<CustomRule> rules) {
  return controller_->saveCustomRules(std::move(rules));
}
QCoro::Task<> ControllerBackend::revokeDevice(UserDevice device) {
  co_await controller_->revokeDevice(std::move(device));
}
QCoro::Task<> ControllerBackend::markNotificationRead(QString id) {
  co_await controller_->markNotificationRead(std::move(id));
}
QCoro::Task<> ControllerBackend::openNotificationAction(AppNotification notification) {
  return controller_->openNotificationAction(std::move(notification));
}
QCoro::Task<> ControllerBackend::openBillingCenter(QString tab) {
  return controller_->openBillingCenter(std::move(tab));
}
QCoro::Task<> ControllerBackend::requestPasswordReset(QString email) {
  return controller_->requestPasswordReset(std::move(email));
}
QCoro::Task<> ControllerBackend::requestVerification(QString email) {
  return controller_->requestVerification(std::move(email));
}
QCoro::Task<> ControllerBackend::selectLocale(AppLocale locale) {
  return controller_->selectLocale(locale);
}

QCoro::Task<TunnelServiceStatus> ControllerBackend::tunnelPluginStatus() {
  return tunnelServiceStatus();
}
QCoro::Task<TunnelServiceInstallResult> ControllerBackend::installTunnelPlugin() {
  return installTunnelService();
}

QCoro::Task<> ControllerBackend::prepareForExit() {
  if (!controller_) co_return;
  const std::optional<AppSession>& session = controller_->state().session;
  // Until the stored session is loaded the controller holds the local proxy controller, which
  // has nothing to stop; stopping it is harmless.
  const ConnectionMode mode =
      session ? effectiveConnectionMode(session->connectionMode()) : ConnectionMode::localProxy;
  if (mode == ConnectionMode::nativeTunnel) co_return;
  co_await controller_->shutdown();
}

}  // namespace nimbo
