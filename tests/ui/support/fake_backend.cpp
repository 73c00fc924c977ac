/*
 * Answers the UI's operations without a real controller. Each operation first appends a text
 * record to calls, then returns or throws what the test configured. Three actions passed to
 * perform() do more: a refresh can be held, while saved rules and a chosen locale are written to
 * the state through update(). Held operations poll their flag with a timer, so they finish only
 * while the event loop runs. The free functions at the end build sessions, accounts and nodes for
 * such states.
 */
#include "fake_backend.h"

#include <QCoroTimer>

namespace nimbo::test {

using namespace Qt::Literals::StringLiterals;

FakeBackend::FakeBackend() {
  // The stored session is loaded: no splash.
  state_.session = signedOutSession();
  state_.busy = false;
}

// The signal follows the change, so listeners read the finished state. It is sent even if the
// change altered nothing.
void FakeBackend::update(const std::function<void(ClientState&)>& change) {
  change(state_);
  Q_EMIT stateChanged();
}

QStringList FakeBackend::callNames() const {
  QStringList names;
  for (const QStringList& call : calls) names << call.value(0);
  return names;
}

// A login gives four texts: name, base URL, email, password. Saved rules give only their count.
// The generic last lambda takes every action not listed, so a new action with arguments still
// compiles but records just its name.
QStringList describe(const ClientAction& action) {
  QStringList call{QString::fromLatin1(actionName(action))};
  std::visit(
      Overloaded{
          [&](const actions::Login& a) { call << a.baseUrl << a.email << a.password; },
          [&](const actions::SelectNode& a) { call << a.tag; },
          [&](const actions::SelectRoutingMode& a) { call << value(a.mode); },
          [&](const actions::SelectConnectionMode& a) { call << value(a.mode); },
          [&](const actions::SaveCustomRules& a) { call << QString::number(a.rules.size()); },
          [&](const actions::RevokeDevice& a) { call << a.device.id; },
          [&](const actions::MarkNotificationRead& a) { call << a.id; },
          [&](const actions::OpenNotificationAction& a) { call << a.notification.id; },
          [&](const actions::OpenBillingCenter& a) { call << a.tab; },
          [&](const actions::RequestPasswordReset& a) { call << a.email; },
          [&](const actions::RequestVerification& a) { call << a.email; },
          [&](const actions::SelectLocale& a) { call << value(a.locale); },
          [](const auto&) {},
      },
      action);
  return call;
}

// The action is taken by value, so the coroutine keeps its own copy while a refresh is held.
QCoro::Task<> FakeBackend::perform(ClientAction action) {
  calls.append(describe(action));
  if (std::holds_alternative<actions::Refresh>(action)) {
    while (holdRefresh) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  } else if (auto* save = std::get_if<actions::SaveCustomRules>(&action)) {
    // Like the controller, the saved list becomes the state.
    savedRules = save->rules;
    update([save](ClientState& s) { s.customRules = save->rules; });
  } else if (auto* select = std::get_if<actions::SelectLocale>(&action)) {
    // Like the controller: the new language is stored and committed at once.
    const AppLocale locale = select->locale;
    // Dereferences the session, so one must be set, as the constructor does.
    update([locale](ClientState& s) { s.session = s.session->copyWith({.locale = locale}); });
  }
}
QCoro::Task<bool> FakeBackend::registerAccount(actions::Register form) {
  // The placeholder tells a missing referral code from an empty one.
  calls.append({QString::fromLatin1(form.name), form.baseUrl, form.email, form.password,
                form.passwordConfirm, form.referralCode.value_or(u"<none>"_s)});
  co_return registerResult;
}
QCoro::Task<TunnelServiceStatus> FakeBackend::tunnelPluginStatus() {
  calls.append({u"tunnelPluginStatus"_s});
  while (holdTunnelPlugin) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
  // Read after the hold, so a test can change the answer while the call is pending.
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
  // Makes this a coroutine; without it no task would be returned.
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
  // Shares the signed-out session's address and device id; only these four fields differ.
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
