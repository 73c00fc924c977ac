/*
 * Carries the screens' operations to the ClientController and its state changes back to them. An
 * action is matched to its controller call in perform(), and the outcome is dropped there because
 * the screens read the state instead. Registration is the exception and returns a yes or no. The
 * tunnel calls of the base class bypass the controller.
 */
#include "ui/client_backend.h"

namespace nimbo {

QCoro::Task<TunnelServiceStatus> ClientBackend::tunnelPluginStatus() {
  return tunnelServiceStatus();
}
QCoro::Task<TunnelServiceInstallResult> ClientBackend::installTunnelPlugin() {
  return installTunnelService();
}

ControllerBackend::ControllerBackend(ClientController& controller, QObject* parent)
    : ClientBackend(parent), controller_(&controller) {
  // Signal to signal: listeners connect to the backend alone and need not know the controller.
  connect(&controller, &ClientController::stateChanged, this, &ClientBackend::stateChanged);
}

// The action is taken by value and lives in this coroutine's frame, as do the visitor and its
// captures. The branches refer to all of these, so the chosen task has to be awaited here and not
// returned to run on its own.
QCoro::Task<> ControllerBackend::perform(ClientAction action) {
  if (!controller_) co_return;
  ClientController& c = *controller_;
  // The outcomes the controller returns are for the command line; the screens follow the state.
  const Overloaded run{
      [&](actions::RefreshAfterResume&) { return c.refreshAfterResume(); },
      [&](actions::Refresh&) -> QCoro::Task<> { co_await c.bootstrapLoggedInSession(); },
      [&](actions::Login& a) -> QCoro::Task<> {
        // Awaiting and dropping the outcome gives this branch the type QCoro::Task<>; std::visit
        // needs the same return type from every branch. Calls that already return that type are
        // passed through.
        co_await c.login(std::move(a.baseUrl), std::move(a.email), std::move(a.password));
      },
      [&](actions::Logout&) { return c.logout(); },
      [&](actions::ToggleConnection&) -> QCoro::Task<> { co_await c.toggleConnection(); },
      [&](actions::SelectNode& a) { return c.selectNode(std::move(a.tag)); },
      [&](actions::SelectSmartNode&) { return c.selectSmartNode(); },
      [&](actions::SelectRoutingMode& a) { return c.selectRoutingMode(a.mode); },
      [&](actions::SelectConnectionMode& a) { return c.selectConnectionMode(a.mode); },
      [&](actions::SaveCustomRules& a) { return c.saveCustomRules(std::move(a.rules)); },
      [&](actions::RevokeDevice& a) -> QCoro::Task<> {
        co_await c.revokeDevice(std::move(a.device));
      },
      [&](actions::MarkNotificationRead& a) -> QCoro::Task<> {
        co_await c.markNotificationRead(std::move(a.id));
      },
      [&](actions::OpenNotificationAction& a) {
        return c.openNotificationAction(std::move(a.notification));
      },
      [&](actions::OpenBillingCenter& a) { return c.openBillingCenter(std::move(a.tab)); },
      [&](actions::RequestPasswordReset& a) { return c.requestPasswordReset(std::move(a.email)); },
      [&](actions::RequestVerification& a) { return c.requestVerification(std::move(a.email)); },
      [&](actions::SelectLocale& a) { return c.selectLocale(a.locale); },
  };
  // Named before the co_await: GCC mishandles temporaries handed to coroutines inside it.
  QCoro::Task<> task = std::visit(run, action);
  co_await std::move(task);
}

QCoro::Task<bool> ControllerBackend::registerAccount(actions::Register form) {
  const RegisterOutcome outcome = co_await controller_->registerAccount(
      std::move(form.baseUrl), std::move(form.email), std::move(form.password),
      std::move(form.passwordConfirm), std::move(form.referralCode));
  // Any other outcome, whatever its reason, counts as not created.
  co_return outcome == RegisterOutcome::created;
}

QCoro::Task<> ControllerBackend::prepareForExit() {
  if (!controller_) co_return;
  const std::optional<AppSession>& session = controller_->state().session;
  // Until the stored session is loaded the controller holds the local proxy controller, which
  // has nothing to stop; stopping it is harmless.
  const ConnectionMode mode =
      session ? effectiveConnectionMode(session->connectionMode()) : ConnectionMode::localProxy;
  // A native tunnel is left running when the program ends, so the controller's shutdown is skipped
  // for it.
  if (mode == ConnectionMode::nativeTunnel) co_return;
  co_await controller_->shutdown();
}

}  // namespace nimbo
