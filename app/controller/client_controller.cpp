/*
 * Provides what the controller's actions share: changing the state, storing the session, running
 * background work, and owning the core and the poll timers. Changes to the visible state go
 * through commit, which alters state_ and then emits stateChanged. Session changes pass through
 * updateSessionBy on their way there, and a separate storeSession call makes them last. Work
 * nobody awaits goes through spawn, whose counter tells idle when all of it has ended. After a
 * wait, a QPointer shows whether the controller still exists, and the session and store counters
 * show whether a logout or a later store has overtaken the run.
 */
#include "controller/client_controller.h"

#include <QCoroSignal>
#include <QLoggingCategory>

#include <stdexcept>
#include <string>
#include <utility>

#include "text/app_text.h"

Q_LOGGING_CATEGORY(lcController, "nimbo.controller")

namespace nimbo {

// The reference points into state_, and a later commit can replace the session behind it. Copy
// what is needed before a wait instead of holding the reference across it.
const AppSession& ClientController::session() const {
  if (!state_.session) throw std::logic_error("no session is loaded");
  return *state_.session;
}

const ApiClient& ClientController::api() const {
  if (!apiClient_) throw std::logic_error("no service is chosen");
  return *apiClient_;
}

const Json& ClientController::clientConfig() const {
  if (!state_.clientConfig) throw std::logic_error("no core configuration is downloaded");
  return *state_.clientConfig;
}

// Gives a copy, which stays valid across waits whatever happens to the session. The second
// argument only names the value in the error, as in "the sign-in token is missing".
QString ClientController::present(const std::optional<QString>& value, const char* what) {
  if (!value) throw std::logic_error(std::string(what) + " is missing");
  return *value;
}

ClientController::ClientController(ClientControllerDeps deps, QObject* parent)
    : QObject(parent), deps_(std::move(deps)) {
  // A controller without one of these would fail much later, in the middle of a user's action.
  const std::pair<const char*, bool> required[] = {
      {"store", deps_.store != nullptr},
      {"notificationService", deps_.notificationService != nullptr},
      {"makeCoreController", bool(deps_.makeCoreController)},
      {"makeApiClient", bool(deps_.makeApiClient)},
  };
  for (const auto& [name, present] : required) {
    if (!present) {
      throw std::invalid_argument(std::string("ClientControllerDeps: ") + name + " is missing");
    }
  }
  // The controller starts out in local proxy mode; the stored mode replaces it once loaded.
  replaceCoreController(ConnectionMode::localProxy);
}

// Only the timers are stopped here. Stopping the core takes a wait, which a destructor cannot do,
// so that belongs to shutdown().
ClientController::~ClientController() {
  stopNotificationPolling();
  stopAccountStatusPolling();
}

// The signal follows the finished change, so a directly connected slot reads the new state. Fields
// that belong together should change in one commit, or the screens see the steps between.
void ClientController::commit(const std::function<void(ClientState&)>& change) {
  change(state_);
  Q_EMIT stateChanged();
}

void ClientController::spawn(QCoro::Task<> task) {
  // Counted before watchSpawned is called, because a QCoro task runs at once up to its first real
  // wait. Work that has already finished would otherwise take the count from 0 to -1, and
  // becameIdle would not be emitted.
  ++spawnedRunning_;
  // Named, not built in the call: GCC 12 mishandles temporaries handed to a coroutine.
  QPointer<ClientController> self(this);
  watchSpawned(std::move(self), std::move(task));  // detached: it ends by itself
}

// Static, with the pointer held in the coroutine's own frame, so it can finish and log after the
// controller has been destroyed.
QCoro::Task<> ClientController::watchSpawned(QPointer<ClientController> self, QCoro::Task<> task) {
  try {
    co_await std::move(task);
  } catch (const std::exception& e) {
    qCWarning(lcController) << "background work failed:" << e.what();
  } catch (...) {
    qCWarning(lcController) << "background work failed";
  }
  if (!self) co_return;
  // With two pieces running, the first to end takes the count to 1 silently, and the second takes
  // it to 0 and emits the signal.
  if (--self->spawnedRunning_ == 0) Q_EMIT self->becameIdle();
}

// The count is read again after each becameIdle, since another listener may have spawned new work
// by then. The pointer is tested first because the count cannot be read once the controller is
// gone.
QCoro::Task<> ClientController::idle() {
  QPointer<ClientController> self(this);
  while (self && spawnedRunning_ > 0) co_await qCoro(this, &ClientController::becameIdle);
}

QString ClientController::localeText(const std::function<QString(const AppText&)>& pick) const {
  // Until a session is loaded there is no chosen language, and zh stands in for it.
  const AppText text(state_.session ? state_.session->locale() : AppLocale::zh);
  return pick(text);
}

ConnectionStateView ClientController::connectedView(const SingBoxStartResult& result,
                                                    RoutingMode mode,
                                                    std::optional<int> ruleCount) const {
  QString detail =
      localeText([&](const AppText& t) { return t.routeModeDetail(mode, result.modeLabel); });
  // What counts is whether a number was given, not its size: a count of 0 still adds its text, and
  // an unset count adds nothing.
  if (ruleCount) {
    detail += QStringLiteral(" · ") +
              localeText([&](const AppText& t) { return t.customRulesCount(*ruleCount); });
  }
  return ConnectionStateView::connectedView(result.activeNode, result.nodeCount, detail);
}

void ClientController::updateSessionBy(const std::function<AppSession(const AppSession&)>& change,
                                       const std::function<void(ClientState&)>& more) {
  // Worked out before the commit, so when no session is loaded or the change throws, the state
  // stays as it was and no signal is emitted. Inside the commit, `more` runs after the session is
  // replaced and sees the new one.
  const AppSession updated = change(session());
  commit([&](ClientState& s) {
    s.session = updated;
    if (more) more(s);
  });
}

void ClientController::updateSession(const AppSession::Changes& changes,
                                     const std::function<void(ClientState&)>& more) {
  updateSessionBy([&](const AppSession& current) { return current.copyWith(changes); }, more);
}

QCoro::Task<bool> ClientController::storeSession() {
  const std::shared_ptr<SessionStore> store = deps_.store;
  QPointer<ClientController> self(this);
  const std::uint64_t generation = sessionGeneration_;
  // If store 5 is still waiting when store 6 begins, sessionStores_ reads 6 and the test below
  // turns false for store 5.
  const std::uint64_t storeNumber = ++sessionStores_;
  // A store that a logout overtakes while the tokens are being sealed must not write the
  // signed-in session back over the signed-out one; one that a later store overtakes leaves the
  // writing to it. Named, not built in the call: GCC 12 destroys a temporary handed to a
  // coroutine twice.
  std::function<bool()> stillWanted = [self, generation, storeNumber] {
    return self && !self->sessionEnded(generation) && self->sessionStores_ == storeNumber;
  };
  AppSession current = session();
  std::exception_ptr failure;
  try {
    co_await store->save(std::move(current), std::move(stillWanted));
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return false;
  if (!failure) {
    // Only the latest store may clear the failure, or an earlier one that ends late could hide
    // that a newer one failed. An overtaken store still gives true, which means that it met no
    // error, not that it wrote the session itself.
    if (storeNumber == sessionStores_) sessionStoreFailure_ = nullptr;
    co_return true;
  }
  sessionStoreFailure_ = failure;
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    qCWarning(lcController) << "the session could not be stored:" << e.what();
  }
  const Notice notice{NoticeKind::preferencesNotSaved, {store->preferencesPath()}, std::nullopt};
  commit([&](ClientState& s) { s.notice = notice; });
  co_return false;
}

void ClientController::commitConnected(const ConnectionStateView& view,
                                       const std::optional<QString>& warning,
                                       const std::function<void(ClientState&)>& more) {
  // Cleared even when there is no new warning, so the commit below also removes the notice of the
  // previous connection.
  connectionWarning_.reset();
  if (warning) connectionWarning_ = Notice{NoticeKind::connectionWarning, {*warning}, *warning};
  commit([&](ClientState& s) {
    // Runs first, so the view and the notice set after it win over anything it puts into the same
    // fields.
    if (more) more(s);
    s.connection = view;
    s.notice = connectionWarning_;
  });
  // A choice made while this start was on its way is not in it yet: one more restart takes it.
  if (std::exchange(choicesChangedWhileConnecting_, false)) {
    spawn(applyChoicesChangedWhileConnecting());
  }
}

QCoro::Task<> ClientController::stopCore() {
  const std::shared_ptr<SingBoxController> core = core_;
  co_await core->stop();
}

// The attempt's exception is caught and handed back in AttemptEnd, so callers look at its failure
// field. An attempt that completes leaves the core and the state untouched here.
QCoro::Task<ClientController::AttemptEnd> ClientController::stopCoreOnFailure(
    QCoro::Task<> attempt, std::optional<std::uint64_t> generation) {
  QPointer<ClientController> self(this);
  std::exception_ptr failure;
  try {
    co_await std::move(attempt);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || !failure) co_return AttemptEnd{failure};
  // The next connect starts with every stored choice.
  choicesChangedWhileConnecting_ = false;
  // Without a generation no logout is looked for, and the failure is shown in any case.
  if (generation && sessionEnded(*generation)) {
    // A logout overtook the attempt: it has shown the signed-out state, so the failure only
    // makes sure nothing of the attempt keeps running.
    co_await stopCore();
    co_return AttemptEnd{failure};
  }
  // A second failure while stopping is only logged, so the user is shown why the attempt failed
  // and not what went wrong in cleaning up.
  try {
    co_await stopCore();
  } catch (const std::exception& e) {
    qCWarning(lcController) << "stopping the core after a failure failed:" << e.what();
  }
  if (!self) co_return AttemptEnd{failure};
  // Comes after the stop, so the connection is not shown as reset while the core is still being
  // stopped.
  reportError(failure, true);
  co_return AttemptEnd{failure};
}

void ClientController::replaceCoreController(ConnectionMode mode) {
  // The old core can live on while a stop or start still holds it. Cutting its signals first keeps
  // its ending from being counted as an ending of the new core.
  if (core_) core_->disconnect(this);
  core_ = deps_.makeCoreController(effectiveConnectionMode(mode));
  // A core that ends on its own takes the connection with it: the page follows at once.
  connect(core_.get(), &SingBoxController::coreEnded, this, [this] {
    // Raised before the spawn, since reconcileTunnelStatus begins running inside that call.
    ++coreEndings_;
    spawn(reconcileTunnelStatus());
  });
}

void ClientController::startNotificationPolling() {
  // Starting again replaces the timer, so there is never a second one ticking. The first poll
  // comes only after a whole interval, 60 seconds by default.
  stopNotificationPolling();
  notificationTimer_ = std::make_unique<QTimer>();
  notificationTimer_->setInterval(deps_.notificationPollInterval);
  connect(notificationTimer_.get(), &QTimer::timeout, this, [this] { spawn(pollNotifications()); });
  notificationTimer_->start();
}

void ClientController::stopNotificationPolling() { notificationTimer_.reset(); }

// Works like the notification timer on its own interval. With the defaults of 180000 and 60000 ms,
// one account refresh falls due for every three notification polls.
void ClientController::startAccountStatusPolling() {
  stopAccountStatusPolling();
  accountTimer_ = std::make_unique<QTimer>();
  accountTimer_->setInterval(deps_.accountPollInterval);
  connect(accountTimer_.get(), &QTimer::timeout, this, [this] { spawn(refreshAccountStatus()); });
  accountTimer_->start();
}

void ClientController::stopAccountStatusPolling() { accountTimer_.reset(); }

AppSession ClientController::withRolledToken(const AppSession& session,
                                             const AccountSnapshot& status) {
  // A missing, empty or unchanged token keeps the session as it is. With A in the session, a
  // status carrying B gives a copy holding B, and a status without a token leaves A.
  if (status.token && !status.token->isEmpty() && status.token != session.authToken()) {
    return session.copyWith({.authToken = status.token});
  }
  return session;
}

QList<ProxyNode> ClientController::parseNodesWithMeta(const Json& config) const {
  QList<ProxyNode> list = ProxyNode::parseConfig(config);
  if (state_.nodeDisplayMeta.isEmpty()) return list;
  QList<ProxyNode> result;
  result.reserve(list.size());
  for (const ProxyNode& node : list) {
    // Display data is matched to nodes by tag. A node without an entry is kept and given none, so
    // the list keeps its length and order.
    const auto it = state_.nodeDisplayMeta.constFind(node.tag());
    result.append(node.withDisplayMeta(it == state_.nodeDisplayMeta.constEnd()
                                           ? std::nullopt
                                           : std::optional<NodeDisplayMeta>(*it)));
  }
  return result;
}

QCoro::Task<QList<ProxyNode>> ClientController::measureNodes(QList<ProxyNode> nodes) const {
  if (nodes.isEmpty()) co_return nodes;
  QList<LatencyProbeTarget> targets;
  for (const ProxyNode& node : nodes) {
    // A node without a server or a port cannot be probed, but it stays in the list. Of three nodes
    // with one lacking a port, two are probed and three are returned.
    if (!node.server().isEmpty() && node.serverPort() > 0) {
      targets.append({node.tag(), node.server(), static_cast<int>(node.serverPort())});
    }
  }
  // The limits are read before the only wait, and nothing of the controller is used after it.
  const IoNodeLatencyProbe probe(deps_.probeLimits);
  const LatencyResults results = co_await probe.measure(std::move(targets));
  // When nothing at all was measured, the nodes go back in their given order with the latencies
  // they had. Otherwise a node without a result is given none, and the whole list is sorted again.
  if (results.isEmpty()) co_return nodes;
  QList<ProxyNode> measured;
  measured.reserve(nodes.size());
  for (const ProxyNode& node : nodes) {
    const auto it = results.constFind(node.tag());
    measured.append(node.withMeasuredLatency(
        it == results.constEnd() ? std::nullopt : std::optional<std::int64_t>(*it)));
  }
  co_return sortedNodes(std::move(measured));
}

}  // namespace nimbo
