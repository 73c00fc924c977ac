// A client backend whose state the test sets and whose operations only record what they were
// given. The real ClientController offers no way to put it into an arbitrary state, and the
// screens only read state and start operations, so this is where the screens are cut off.
#pragma once

#include <QStringList>
#include <functional>

#include "qt_print.h"
#include "ui/client_backend.h"

namespace nimbo::test {

class FakeBackend : public ClientBackend {
  Q_OBJECT

 public:
  FakeBackend();

  const ClientState& state() const override { return state_; }
  // Changes the state the way a controller commit does: once, with one signal.
  void update(const std::function<void(ClientState&)>& change);

  // Every operation as its name followed by its arguments as texts (describe()).
  QList<QStringList> calls;
  QStringList callNames() const;
  bool registerResult = true;
  // While set, a refresh stays running until it is cleared.
  bool holdRefresh = false;
  // The last list saveCustomRules was given; like the controller, it also becomes the state.
  QList<CustomRule> savedRules;
  // The tunnel service card's answers; none makes the call fail with an exception. While
  // holdTunnelPlugin is set, both calls stay running until it is cleared.
  std::optional<TunnelServiceStatus> pluginStatus = TunnelServiceStatus{true, false, false, false};
  std::optional<TunnelServiceInstallResult> installResult = TunnelServiceInstallResult{true, {}};
  bool holdTunnelPlugin = false;

  QCoro::Task<> perform(ClientAction action) override;
  QCoro::Task<bool> registerAccount(actions::Register form) override;
  QCoro::Task<TunnelServiceStatus> tunnelPluginStatus() override;
  QCoro::Task<TunnelServiceInstallResult> installTunnelPlugin() override;
  QCoro::Task<> prepareForExit() override;

 private:
  ClientState state_;
};

// An operation as its name followed by its arguments as texts.
QStringList describe(const ClientAction& action);

// A signed-in session with a bound device, on the testbed's default address.
AppSession signedInSession(AppLocale locale = AppLocale::zh);
// A signed-out session after the stored one was loaded.
AppSession signedOutSession(AppLocale locale = AppLocale::zh);
AccountSnapshot accountIn(const QString& state);
// A node with a measured latency; the region follows from the tag.
ProxyNode measuredNode(const QString& tag, std::optional<std::int64_t> latencyMs);

}  // namespace nimbo::test
