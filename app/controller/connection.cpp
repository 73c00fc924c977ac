// Connecting, disconnecting, and keeping a running connection in step with the user's choices.
// Every choice is stored first; a running connection is then restarted with it.
#include <QLoggingCategory>

#include "controller/client_controller.h"
#include "controller/error_messages.h"
#include "core/sing_box_core_exception.h"
#include "core_config/client_config.h"
#include "nodes/node_selection.h"
#include "text/app_text.h"
#include "tunnel_link/tunnel_channel.h"

Q_DECLARE_LOGGING_CATEGORY(lcController)

namespace nimbo {
namespace {

bool isCoreFailure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SingBoxCoreException&) {
    return true;
  } catch (...) {
    return false;
  }
}

// A start that failed while the core ran with this node chosen may go better with another node;
// any other failure (the configuration refused by the check, a core program that cannot run, a
// tunnel service that is missing, a stop that ended the start) would repeat for every node.
bool failureBelongsToTheNode(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const SingBoxCoreException& e) {
    const bool ranAndFailed =
        e.code() == QLatin1String("sing_box_start_failed") ||
        e.code() == QLatin1String(tunnel::kStartFailedCode.data(),
                                  static_cast<qsizetype>(tunnel::kStartFailedCode.size()));
    return ranAndFailed && e.detail() != QStringLiteral("stopped while starting");
  } catch (...) {
    return false;
  }
}

}  // namespace

QCoro::Task<ConnectOutcome> ClientController::toggleConnection() {
  QPointer<ClientController> self(this);
  // Disconnecting needs nothing of the account: a device binding or a login lost while connected
  // must never keep the core running.
  if (state_.connection.status != TunnelStatus::disconnected) {
    std::exception_ptr failure;
    try {
      co_await stopCore();
    } catch (...) {
      failure = std::current_exception();
    }
    if (!self) co_return ConnectOutcome::skipped;
    // A stop that fails (the system proxy could not be put back, the tunnel service did not
    // answer) is shown; the card then follows what the core reports, if it can tell.
    const std::optional<Notice> stopNotice =
        failure ? std::optional<Notice>(errorNotice(failure)) : std::nullopt;
    commit([&](ClientState& s) {
      s.connection = ConnectionStateView::disconnectedView();
      if (stopNotice) {
        s.notice = stopNotice;
      } else if (connectionWarning_ && s.notice == connectionWarning_) {
        s.notice.reset();
      }
    });
    connectionWarning_.reset();
    choicesChangedWhileConnecting_ = false;
    if (failure) {
      spawn(reconcileTunnelStatus());
      co_return ConnectOutcome::failed;
    }
    co_return ConnectOutcome::disconnected;
  }
  if (!apiClient_ || !state_.session || !session().authToken()) {
    co_return ConnectOutcome::notSignedIn;
  }
  if (!session().deviceToken()) co_return ConnectOutcome::notBound;
  // A logout while connecting wins: nothing of this attempt is stored or shown.
  const std::uint64_t generation = sessionGeneration_;
  commit([](ClientState& s) {
    s.connection = ConnectionStateView::connectingView();
    s.notice.reset();
  });
  QCoro::Task<> attempt = connectAttempt(generation);
  const AttemptEnd end = co_await stopCoreOnFailure(std::move(attempt), generation);
  const std::exception_ptr& failure = end.failure;
  if (!self || sessionEnded(generation)) co_return ConnectOutcome::skipped;
  if (failure) {
    if (isSessionExpiredError(failure)) co_return ConnectOutcome::sessionExpired;
    co_return isCoreFailure(failure) ? ConnectOutcome::coreFailed : ConnectOutcome::failed;
  }
  co_return state_.connection.status == TunnelStatus::connected ? ConnectOutcome::connected
                                                                : ConnectOutcome::failed;
}

QCoro::Task<> ClientController::connectAttempt(std::uint64_t generation) {
  QPointer<ClientController> self(this);
  const auto gone = [&] { return !self || sessionEnded(generation); };
  const ApiClient client = api();
  const AppSession current = session();
  Json config;
  if (state_.clientConfig) {
    config = clientConfig();
  } else {
    config = co_await client.fetchClientConfig(current.deviceId(),
                                               present(current.deviceToken(), "the device token"),
                                               present(current.authToken(), "the sign-in token"));
    if (gone()) co_return;
  }
  if (state_.nodeDisplayMeta.isEmpty()) {
    NodeDisplayMetaMap meta = co_await client.fetchNodeDisplayMeta(
        current.deviceId(), present(current.deviceToken(), "the device token"),
        present(current.authToken(), "the sign-in token"));
    if (gone()) co_return;
    commit([&](ClientState& s) { s.nodeDisplayMeta = std::move(meta); });
  }
  const QList<ProxyNode> list = co_await measureNodes(parseNodesWithMeta(config));
  if (gone()) co_return;
  co_await prepareTunnelService();
  if (gone()) co_return;
  const SingBoxStartResult result = co_await startWithChoices(
      config, list, session().routingMode(), state_.customRules, session().selectedNodeTag());
  if (!self) co_return;
  if (sessionEnded(generation)) {
    // The logout has already stopped the core; this start came after it.
    co_await stopCore();
    co_return;
  }
  updateSession({.selectedNodeTag = result.activeNode});
  const ConnectionStateView view = connectedView(result, session().routingMode());
  commitConnected(view, result.warning, [&](ClientState& s) {
    s.nodes = list;
    s.clientConfig = config;
  });
  co_await storeSession();
  if (gone()) co_return;
  // Refreshes the account while the connection runs; the connection's warning stays.
  spawn(reloadKeepingNotice());
}

QCoro::Task<SingBoxStartResult> ClientController::startWithChoices(
    Json config, QList<ProxyNode> nodes, RoutingMode mode, QList<CustomRule> rules,
    std::optional<QString> preferredTag) {
  const std::optional<QString> tag =
      selectNodeTag(nodes, session().nodeSelectionMode(), preferredTag);
  co_return co_await startTunnelWithFallback(std::move(config), std::move(nodes), mode,
                                             std::move(rules), tag);
}

QCoro::Task<SingBoxStartResult> ClientController::startTunnelWithFallback(
    Json config, QList<ProxyNode> nodes, RoutingMode mode, QList<CustomRule> rules,
    std::optional<QString> preferredTag) {
  QStringList candidates;
  if (session().nodeSelectionMode() == NodeSelectionMode::smart) {
    candidates = smartNodeCandidates(nodes, preferredTag);
  } else if (preferredTag) {
    candidates = {*preferredTag};
  }
  if (candidates.isEmpty()) throw SingBoxCoreException(QStringLiteral("no_candidate_nodes"));

  QPointer<ClientController> self(this);
  std::exception_ptr lastError;
  const auto count = static_cast<int>(candidates.size());
  for (int attempt = 0; attempt < count; ++attempt) {
    const QString& candidate = candidates.at(attempt);
    if (count > 1 && state_.connection.status == TunnelStatus::connecting) {
      commit([&](ClientState& s) {
        s.connection.detail = chinese::tryingNode(attempt + 1, count, candidate);
      });
    }
    // The controller in use when this candidate is tried; a mode change may replace it.
    const std::shared_ptr<SingBoxController> core = core_;
    std::exception_ptr error;
    try {
      Json prepared = prepareClientConfig(config, candidate, mode, rules);
      co_return co_await startCore(core, std::move(prepared), candidate);
    } catch (...) {
      error = std::current_exception();
    }
    lastError = error;
    try {
      co_await core->stop();
    } catch (const std::exception& e) {
      qCWarning(lcController) << "stopping a failed candidate failed:" << e.what();
    }
    if (!self) break;
    // Another node cannot mend a configuration the core refuses, a core that cannot run or a
    // tunnel service that is not there: every further attempt would fail the same way.
    if (!failureBelongsToTheNode(error)) break;
    if (attempt + 1 < count) {
      qCInfo(lcController) << "node" << candidate << "failed to start; trying the next one";
    }
  }
  std::rethrow_exception(lastError);
}

QCoro::Task<SingBoxStartResult> ClientController::startCore(std::shared_ptr<SingBoxController> core,
                                                            Json config, QString nodeTag) {
  const std::uint64_t endings = coreEndings_;
  SingBoxStartResult result = co_await core->start(std::move(config), std::move(nodeTag));
  // The ending was seen while the view still said "connecting", where it changes nothing: the
  // start has failed all the same.
  if (coreEndings_ != endings) {
    const QString logs = core->recentLogs().trimmed();
    throw SingBoxCoreException(
        QStringLiteral("sing_box_start_failed"),
        logs.isEmpty() ? QStringLiteral("the core ended right after starting") : logs);
  }
  co_return result;
}

QCoro::Task<> ClientController::prepareTunnelService() {
  if (effectiveConnectionMode(session().connectionMode()) != ConnectionMode::nativeTunnel) {
    co_return;
  }
  if (!deps_.ensureTunnelServiceReady) co_return;
  const auto ensure = deps_.ensureTunnelServiceReady;
  try {
    co_await ensure();
  } catch (const std::exception& e) {
    // The start that follows reports the service's own error if it still does not work.
    qCInfo(lcController) << "tunnel service not ready:" << e.what();
  }
}

QCoro::Task<> ClientController::reconcileTunnelStatus() {
  QPointer<ClientController> self(this);
  const std::shared_ptr<SingBoxController> core = core_;
  std::optional<NativeTunnelState> state;
  try {
    state = co_await core->probeNativeStatus();
  } catch (const std::exception& e) {
    qCDebug(lcController) << "core status unknown:" << e.what();
  }
  if (!self || !state) co_return;
  if (*state == NativeTunnelState::connected &&
      state_.connection.status != TunnelStatus::connected) {
    const QString node = session().selectedNodeTag().value_or(QStringLiteral("proxy"));
    const int count = static_cast<int>(state_.nodes.size());
    commit([&](ClientState& s) {
      s.connection = ConnectionStateView::connectedView(node, count, chinese::startedBySystemVpn());
    });
  } else if (*state == NativeTunnelState::disconnected &&
             state_.connection.status == TunnelStatus::connected) {
    commit([](ClientState& s) { s.connection = ConnectionStateView::disconnectedView(); });
  }
}

QCoro::Task<> ClientController::selectNode(QString tag) {
  QPointer<ClientController> self(this);
  const std::uint64_t generation = sessionGeneration_;
  updateSession({.selectedNodeTag = tag, .nodeSelectionMode = NodeSelectionMode::manual});
  const bool restart = beginRestartForChoice();
  co_await storeSession();
  if (!self || !restart || sessionEnded(generation)) co_return;
  QCoro::Task<> attempt = switchNodeAttempt(tag, session().routingMode(), generation);
  co_await stopCoreOnFailure(std::move(attempt), generation);
}

QCoro::Task<> ClientController::switchNodeAttempt(QString tag, RoutingMode mode,
                                                  std::uint64_t generation) {
  QPointer<ClientController> self(this);
  const std::shared_ptr<SingBoxController> core = core_;
  Json prepared = prepareClientConfig(clientConfig(), tag, mode, state_.customRules);
  const SingBoxStartResult result = co_await startCore(core, std::move(prepared), tag);
  if (!self) co_return;
  if (sessionEnded(generation)) {
    co_await stopCore();
    co_return;
  }
  const ConnectionStateView view = connectedView(result, session().routingMode());
  commitConnected(view, result.warning);
}

QCoro::Task<> ClientController::selectSmartNode() {
  QPointer<ClientController> self(this);
  const std::optional<QString> tag =
      selectNodeTag(state_.nodes, NodeSelectionMode::smart, session().selectedNodeTag());
  const std::uint64_t generation = sessionGeneration_;
  updateSession({.selectedNodeTag = tag, .nodeSelectionMode = NodeSelectionMode::smart});
  const bool restart = beginRestartForChoice();
  co_await storeSession();
  if (!self || !restart || sessionEnded(generation)) co_return;
  QCoro::Task<> attempt = smartNodeAttempt(tag, generation);
  co_await stopCoreOnFailure(std::move(attempt), generation);
}

QCoro::Task<> ClientController::smartNodeAttempt(std::optional<QString> preferredTag,
                                                 std::uint64_t generation) {
  QPointer<ClientController> self(this);
  const Json config = clientConfig();
  const QList<ProxyNode> list = co_await measureNodes(state_.nodes);
  if (!self || sessionEnded(generation)) co_return;
  // The session's selection mode is smart by now, so the measured best node leads.
  const SingBoxStartResult result = co_await startWithChoices(
      config, list, session().routingMode(), state_.customRules, std::move(preferredTag));
  if (!self) co_return;
  if (sessionEnded(generation)) {
    co_await stopCore();
    co_return;
  }
  updateSession({.selectedNodeTag = result.activeNode});
  const ConnectionStateView view = connectedView(result, session().routingMode());
  commitConnected(view, result.warning, [&](ClientState& s) { s.nodes = list; });
  co_await storeSession();
}

bool ClientController::applyLaterWhileConnecting() {
  if (state_.connection.status != TunnelStatus::connecting) return false;
  choicesChangedWhileConnecting_ = true;
  return true;
}

bool ClientController::beginRestartForChoice() {
  if (applyLaterWhileConnecting()) return false;
  // Without the configuration (a tunnel the system started) nothing can be restarted: the choice
  // is stored for the next connect, and the card goes on showing what runs.
  if (state_.connection.status != TunnelStatus::connected || !state_.clientConfig) return false;
  commit([](ClientState& s) { s.connection = ConnectionStateView::connectingView(); });
  return true;
}

QCoro::Task<> ClientController::applyChoicesChangedWhileConnecting() {
  if (state_.connection.status != TunnelStatus::connected || !state_.clientConfig) co_return;
  commit([](ClientState& s) { s.connection = ConnectionStateView::connectingView(); });
  co_await restartWithChoices(clientConfig(), session().routingMode(), state_.customRules,
                              std::nullopt);
}

// Restarts the running connection with the stored choices: the node the session's selection
// mode picks, then the fallback order. The view follows the result; a failure stops the core and
// shows the error.
QCoro::Task<> ClientController::restartWithChoices(Json config, RoutingMode mode,
                                                   QList<CustomRule> rules,
                                                   std::optional<int> ruleCount) {
  const std::uint64_t generation = sessionGeneration_;
  QCoro::Task<> attempt =
      restartAttempt(generation, std::move(config), mode, std::move(rules), ruleCount);
  co_await stopCoreOnFailure(std::move(attempt), generation);
}

QCoro::Task<> ClientController::restartAttempt(std::uint64_t generation, Json config,
                                               RoutingMode mode, QList<CustomRule> rules,
                                               std::optional<int> ruleCount) {
  QPointer<ClientController> self(this);
  const SingBoxStartResult result = co_await startWithChoices(
      std::move(config), state_.nodes, mode, std::move(rules), session().selectedNodeTag());
  if (!self) co_return;
  if (sessionEnded(generation)) {
    co_await stopCore();
    co_return;
  }
  const ConnectionStateView view = connectedView(result, mode, ruleCount);
  commitConnected(view, result.warning);
}

QCoro::Task<> ClientController::selectRoutingMode(RoutingMode mode) {
  if (mode == session().routingMode()) co_return;
  QPointer<ClientController> self(this);
  const std::uint64_t generation = sessionGeneration_;
  updateSession({.routingMode = mode});
  const bool restart = beginRestartForChoice();
  co_await storeSession();
  if (!self || !restart || sessionEnded(generation)) co_return;
  co_await restartWithChoices(clientConfig(), session().routingMode(), state_.customRules,
                              std::nullopt);
}

QCoro::Task<> ClientController::saveCustomRules(QList<CustomRule> rules) {
  QPointer<ClientController> self(this);
  const std::uint64_t generation = sessionGeneration_;
  updateSession({.customRules = rules}, [&](ClientState& s) { s.customRules = rules; });
  const bool restart = beginRestartForChoice();
  co_await storeSession();
  if (!self || !restart || sessionEnded(generation)) co_return;
  // The rules as they are now: a later edit made while this one was stored counts.
  co_await restartWithChoices(clientConfig(), session().routingMode(), state_.customRules,
                              static_cast<int>(state_.customRules.size()));
}

QCoro::Task<> ClientController::selectConnectionMode(ConnectionMode mode) {
  mode = effectiveConnectionMode(mode);
  if (mode == effectiveConnectionMode(session().connectionMode())) co_return;
  QPointer<ClientController> self(this);
  const bool wasConnected = state_.connection.status == TunnelStatus::connected;
  const std::optional<Json> config = state_.clientConfig;
  try {
    co_await stopCore();
  } catch (const std::exception& e) {
    qCWarning(lcController) << "stopping the core before a mode change failed:" << e.what();
  }
  if (!self) co_return;
  replaceCoreController(mode);
  updateSession({.connectionMode = mode}, [&](ClientState& s) {
    s.connection = wasConnected ? ConnectionStateView::connectingView()
                                : ConnectionStateView::disconnectedView();
    s.notice.reset();
  });
  co_await storeSession();
  if (!self) co_return;
  if (!wasConnected || !config) co_return;

  co_await restartWithChoices(*config, session().routingMode(), state_.customRules, std::nullopt);
}

}  // namespace nimbo
