#include "fake_backend.h"

#include <QCoroTimer>

namespace nimbo::test {

using namespace Qt::Literals::StringLiterals;

FakeBackend::FakeBackend() {
  // The stored session is loaded: no splash.
  state_.session = signedOutSession();
  state_.busy = false;
}

void FakeBackend::update(const std::function<void(ClientState&)>& change) {
  change(state_);
  Q_EMIT stateChanged();
}

QStringList FakeBackend::callNames() const {
  QStringList names;
  for (const QStringList& call : calls) names << call.value(0);
  return names;
}

QCoro::Task<> FakeBackend::refreshAfterResume() {
  calls.append({u"refreshAfterResume"_s});
  co_return;
}
QCoro::Task<> FakeBackend::bootstrapLoggedInSession() {
  calls.append({u"bootstrapLoggedInSession"_s});
  while (holdRefresh) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
}
QCoro::Task<> FakeBackend::login(QString baseUrl, QString email, QString password) {
  calls.append({u"login"_s, baseUrl, email, password});
  co_return;
}
QCoro::Task<bool> FakeBackend::registerAccount(QString baseUrl, QString email, QString password,
                                               QString passwordConfirm,
                                               std::optional<QString> referralCode) {
  calls.append({u"register"_s, baseUrl, email, password, passwordConfirm,
                referralCode.value_or(u"<none>"_s)});
  co_return registerResult;
}
QCoro::Task<> FakeBackend::logout() {
  calls.append({u"logout"_s});
  co_return;
}
QCoro::Task<> FakeBackend::toggleConnection() {
  calls.append({u"toggleConnection"_s});
  co_return;
}
QCoro::Task<> FakeBackend::selectNode(QString tag) {
  calls.append({u"selectNode"_s, tag});
  co_return;
}
QCoro::Task<> FakeBackend::selectSmartNode() {
  calls.append({u"selectSmartNode"_s});
  co_return;
}
QCoro::Task<> FakeBackend::selectRoutingMode(RoutingMode mode) {
  calls.append({u"selectRoutingMode"_s, value(mode)});
  co_return;
}
QCoro::Task<> FakeBackend::selectConnectionMode(ConnectionMode mode) {
  calls.append({u"selectConnectionMode"_s, value(mode)});
  co_return;
}
QCoro::Task<> FakeBackend::saveCustomRules(QList<CustomRule> rules) {
  calls.append({u"saveCustomRules"_s, QString::number(rules.size())});
  savedRules = rules;
  update([&rules](ClientState& s) { s.customRules = rules; });
  co_return;
}
QCoro::Task<> FakeBackend::revokeDevice(UserDevice device) {
  calls.append({u"revokeDevice"_s, device.id});
  co_return;
}
QCoro::Task<> FakeBackend::markNotificationRead(QString id) {
  calls.append({u"markNotificationRead"_s, id});
  co_return;
}
QCoro::Task<> FakeBackend::openNotificationAction(AppNotification notification) {
  calls.append({u"openNotificationAction"_s, notification.id});
  co_return;
}
QCoro::Task<> FakeBackend::openBillingCenter(QString tab) {
  calls.append({u"openBillingCenter"_s, tab});
  co_return;
}
QCoro::Task<> FakeBackend::requestPasswordReset(QString email) {
  calls.append({u"requestPasswordReset"_s, email});
  co_return;
}
QCoro::Task<> FakeBackend::requestVerification(QString email) {
  calls.append({u"requestVerification"_s, email});
  co_return;
}
QCoro::Task<> FakeBackend::selectLocale(AppLocale locale) {
  calls.append({u"selectLocale"_s, value(locale)});
  // Like the controller: the new language is stored and committed at once.
  update([locale](ClientState& s) { s.session = s.session->copyWith({.locale = locale}); });
  co_return;
}
QCoro::Task<TunnelServiceStatus> FakeBackend::tunnelPluginStatus() {
  calls.append({u"tunnelPluginStatus"_s});
  while (holdTunnelPlugin) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  if (!pluginStatus) throw std::runtime_error("the tunnel channel broke down");
  co_return *pluginStatus;
}
QCoro::Task<TunnelServiceInstallResult> FakeBackend::installTunnelPlugin() {
  calls.append({u"installTunnelPlugin"_s});
  while (holdTunnelPlugin) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  if (!installResult) throw TunnelChannelMissing();
  co_return *installResult;
}
QCoro::Task<> FakeBackend::prepareForExit() {
  calls.append({u"prepareForExit"_s});
  co_return;
}

AppSession signedOutSession(AppLocale locale) {
  AppSession::Fields fields;
  fields.baseUrl = u"https://portal.nimbo.example"_s;
  fields.deviceId = u"device-under-test"_s;
  fields.locale = locale;
  return AppSession(fields);
}

AppSession signedInSession(AppLocale locale) {
  return signedOutSession(locale).copyWith({.authToken = u"token"_s,
                                            .userEmail = u"user@nimbo.example"_s,
                                            .deviceToken = u"device-token"_s,
                                            .deviceRecordId = u"record-1"_s});
}

AccountSnapshot accountIn(const QString& state) {
  AccountSnapshot account;
  account.state = state;
  return account;
}

ProxyNode measuredNode(const QString& tag, std::optional<std::int64_t> latencyMs) {
  return ProxyNode(tag, u"socks"_s, u"127.0.0.1"_s, 1080).withMeasuredLatency(latencyMs);
}

}  // namespace nimbo::test
