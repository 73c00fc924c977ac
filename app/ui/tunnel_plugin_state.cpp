/*
 * Shows the state of the tunnel service and runs its status query and installation as coroutines,
 * so the caller does not wait for them. Both refresh() and install() set the busy state first, and
 * both paths end it in runRefresh(), which stores the fresh status and signals once. The card is
 * not stored: view() derives it from the last status and the current language.
 */
#include "ui/tunnel_plugin_state.h"

#include <QLoggingCategory>

#include "ui/client_bridge.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

namespace {

Q_LOGGING_CATEGORY(lcTunnelCard, "nimbo.ui.tunnel")

}  // namespace

TunnelCardView tunnelCardView(const std::optional<TunnelServiceStatus>& status,
                              const AppText& text) {
  TunnelCardView view;
  // No status means that no query has finished yet. Running is tested before installed, so a
  // running service shows as running whatever its installed flag says.
  if (!status) {
    view.statusIcon = u"hourglass_empty"_s;
    view.statusTone = u"pending"_s;
    view.statusText = text.tunnelChecking();
  } else if (status->running) {
    view.statusIcon = u"check_circle"_s;
    view.statusTone = u"running"_s;
    view.statusText = text.tunnelRunningState();
  } else if (status->installed) {
    view.statusIcon = u"pause_circle"_s;
    view.statusTone = u"stopped"_s;
    view.statusText = text.tunnelInstalledNotRunning();
  } else {
    view.statusIcon = u"error"_s;
    view.statusTone = u"missing"_s;
    view.statusText = text.tunnelNotInstalled();
  }
  // The button goes by the installed flag alone; while the status is unknown it offers the
  // installation.
  const bool installed = status && status->installed;
  view.installLabel = installed ? text.tunnelRepair() : text.tunnelInstall();
  view.installIcon = installed ? u"build"_s : u"download"_s;
  return view;
}

QString installOutcomeMessage(const std::optional<TunnelServiceInstallResult>& result,
                              const AppText& text) {
  if (result && result->ok) return text.tunnelInstalled();
  // An empty error text counts as none, so the user gets the general failure message instead of a
  // blank one.
  if (result && result->error && !result->error->isEmpty()) return text.message(*result->error);
  return text.tunnelInstallFailed();
}

TunnelPluginState::TunnelPluginState(QObject* parent)
    : TunnelPluginState(ClientBridge::instance(), parent) {}

// The client may be null: the card then uses default texts, and refresh() and install() do
// nothing.
TunnelPluginState::TunnelPluginState(ClientBridge* client, QObject* parent)
    : QObject(parent), client_(client) {
  // The texts follow the language choice.
  if (client_) connect(client_, &ClientBridge::changed, this, &TunnelPluginState::changed);
}

TunnelPluginState::~TunnelPluginState() = default;

TunnelCardView TunnelPluginState::view() const {
  return tunnelCardView(status_, client_ ? client_->appText() : AppText());
}

void TunnelPluginState::componentComplete() { refresh(); }

void TunnelPluginState::setBusy(bool busy) {
  if (busy_ == busy) return;
  busy_ = busy;
  Q_EMIT changed();
}

void TunnelPluginState::refresh() {
  // One operation runs at a time; a call during another is dropped, not queued.
  if (busy_ || !client_) return;
  // Set before the start, because the coroutine runs at once up to its first wait and may already
  // clear the flag.
  setBusy(true);
  runRefresh();  // started without waiting; it ends the busy state itself
}

void TunnelPluginState::install() {
  if (busy_ || !client_) return;
  setBusy(true);
  runInstall();  // started without waiting
}

QCoro::Task<> TunnelPluginState::runRefresh() {
  // The object can be destroyed during the wait; the pointer then turns null, and no member may be
  // touched.
  QPointer<TunnelPluginState> self(this);
  TunnelServiceStatus status;
  try {
    if (client_) status = co_await client_->backend().tunnelPluginStatus();
  } catch (const std::exception& error) {
    // An unreadable service counts as one that is not there: the card offers the installation
    // rather than waiting for an answer that will not come.
    qCWarning(lcTunnelCard) << "tunnel service status failed:" << error.what();
    status = TunnelServiceStatus{};
  } catch (...) {
    status = TunnelServiceStatus{};
  }
  if (!self) co_return;
  status_ = status;
  // Set directly rather than through setBusy(), so that status and busy state change under one
  // signal.
  busy_ = false;
  Q_EMIT changed();
}

QCoro::Task<> TunnelPluginState::runInstall() {
  QPointer<TunnelPluginState> self(this);
  // Stays empty when the call throws, which the message below treats as a failure.
  std::optional<TunnelServiceInstallResult> result;
  try {
    if (client_) result = co_await client_->backend().installTunnelPlugin();
  } catch (const std::exception& error) {
    qCWarning(lcTunnelCard) << "tunnel service installation failed:" << error.what();
  } catch (...) {
    qCWarning(lcTunnelCard) << "tunnel service installation failed";
  }
  if (!self) co_return;
  // The card stays busy through the status query that follows, and the snack message comes
  // after the fresh status is shown.
  co_await runRefresh();
  // Checked again, because the status query was another wait in which the object or client could
  // go away.
  if (!self || !client_) co_return;
  client_->showSnack(installOutcomeMessage(result, client_->appText()), !result || !result->ok);
}

}  // namespace nimbo
