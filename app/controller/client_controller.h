// The one object that holds the client's state and carries out every user action: start-up and
// sign-in, the polls, connecting, and the account actions. The screens are views of its state.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

#include "controller/client_state.h"
#include "controller/user_prompts.h"
#include "core/sing_box_controller.h"
#include "nodes/latency_probe.h"
#include "notifications/client_notification_service.h"
#include "service_api/api_client.h"
#include "session/session_store.h"

namespace nimbo {

// What became of a device revocation.
enum class RevokeOutcome {
  revokedOther,
  // The device was this computer: the connection is stopped and the binding dropped.
  revokedCurrent,
  // The user did not confirm.
  declined,
  // The service or the core refused; the state shows why.
  failed,
  // Nothing was tried (signed out, no device id) or a logout overtook the request.
  skipped,
};

// What became of an account load: start-up, sign-in, a refresh.
enum class AccountOutcome {
  loaded,
  // Loaded, but the plan's device limit keeps this computer unbound; the notice says so.
  loadedUnbound,
  // There is no signed-in session to load.
  notSignedIn,
  // The service reported the login as expired; the user has been asked to sign in again.
  sessionExpired,
  // The service or the network failed; the notice says why.
  failed,
  // Nothing was done: a load was already running, or a logout overtook this one.
  skipped,
};

// What became of a registration. The notice says whether the activation e-mail went out.
enum class RegisterOutcome { created, failed, skipped };

// What became of a press of the connect button.
enum class ConnectOutcome {
  connected,
  // The connection was running and is now stopped.
  disconnected,
  notSignedIn,
  // Signed in, but this computer holds no device binding (the plan's device limit).
  notBound,
  sessionExpired,
  // The proxy core could not be started; the notice has the core's words.
  coreFailed,
  // The service or the network failed; the notice says why.
  failed,
  // A logout overtook the attempt.
  skipped,
};

// What became of an action with one result, such as marking a notification read.
enum class ActionOutcome { done, failed, skipped };

// What the controller is made of. wireClientController() (wiring/client_wiring.h) builds the
// product's set; callers replace single parts. The first four are required, the rest optional.
struct ClientControllerDeps {
  std::shared_ptr<SessionStore> store;
  std::shared_ptr<ClientNotificationService> notificationService;
  // Makes the core controller for a connection mode.
  std::function<std::unique_ptr<SingBoxController>(ConnectionMode)> makeCoreController;
  // Makes a service client with a fresh HTTP stack for a base URL.
  std::function<ApiClient(const QString& baseUrl)> makeApiClient;
  // Run once at start: puts back system proxy settings that a killed client left behind.
  std::function<QCoro::Task<>()> recoverSystemProxy;
  // Before a TUN connect: make sure the tunnel service is installed and ready (may ask the user
  // for elevation). Failures are ignored by the caller.
  std::function<QCoro::Task<>()> ensureTunnelServiceReady;
  UserPrompts* prompts = nullptr;
  UrlLauncher* urlLauncher = nullptr;
  std::chrono::milliseconds notificationPollInterval{60000};
  std::chrono::milliseconds accountPollInterval{180000};
  LatencyProbeLimits probeLimits;
};

class ClientController : public QObject {
  Q_OBJECT

 public:
  // Throws std::invalid_argument when a required part of deps is missing.
  explicit ClientController(ClientControllerDeps deps, QObject* parent = nullptr);
  ~ClientController() override;

  const ClientState& state() const { return state_; }
  // The service client for the session's base URL; unset until the stored session is loaded.
  const std::optional<ApiClient>& apiClient() const { return apiClient_; }
  // The core controller in use (never null).
  SingBoxController& coreController() const { return *core_; }

  // Lifecycle: start-up (loads the session, binds the device, loads account data), the return of
  // the application to the foreground, and the end (stops polls and the core).
  QCoro::Task<AccountOutcome> start();
  QCoro::Task<> refreshAfterResume();
  QCoro::Task<> shutdown();

  // Session.
  QCoro::Task<AccountOutcome> restoreSession();
  QCoro::Task<AccountOutcome> bootstrapLoggedInSession();
  QCoro::Task<AccountOutcome> login(QString baseUrl, QString email, QString password);
  QCoro::Task<RegisterOutcome> registerAccount(QString baseUrl, QString email, QString password,
                                               QString passwordConfirm,
                                               std::optional<QString> referralCode);
  QCoro::Task<> logout();
  QCoro::Task<> handleSessionExpired();
  QCoro::Task<> refreshAccountStatus();
  QCoro::Task<> pollNotifications();
  void reportError(const std::exception_ptr& error, bool resetConnection = false);

  // Connection.
  QCoro::Task<ConnectOutcome> toggleConnection();
  QCoro::Task<SingBoxStartResult> startTunnelWithFallback(Json config, QList<ProxyNode> nodes,
                                                          RoutingMode mode, QList<CustomRule> rules,
                                                          std::optional<QString> preferredTag);
  QCoro::Task<> prepareTunnelService();
  QCoro::Task<> reconcileTunnelStatus();
  QCoro::Task<> selectNode(QString tag);
  QCoro::Task<> selectSmartNode();
  QCoro::Task<> selectRoutingMode(RoutingMode mode);
  QCoro::Task<> selectConnectionMode(ConnectionMode mode);
  QCoro::Task<> saveCustomRules(QList<CustomRule> rules);

  // Account actions.
  QCoro::Task<RevokeOutcome> revokeDevice(UserDevice device);
  QCoro::Task<ActionOutcome> markNotificationRead(QString id);
  QCoro::Task<> openNotificationAction(AppNotification notification);
  QCoro::Task<> openBillingCenter(QString tab);
  QCoro::Task<> maybePromptBilling(AccountSnapshot status);
  QCoro::Task<> requestPasswordReset(QString email);
  QCoro::Task<> requestVerification(QString email);
  QCoro::Task<> selectLocale(AppLocale locale);

  // Pure helpers of the controller.
  static AppSession withRolledToken(const AppSession& session, const AccountSnapshot& status);
  QList<ProxyNode> parseNodesWithMeta(const Json& config) const;
  QCoro::Task<QList<ProxyNode>> measureNodes(QList<ProxyNode> nodes) const;

  bool pollsRunning() const { return notificationTimer_ != nullptr || accountTimer_ != nullptr; }
  // Why the session as it is now could not be stored (the preferences file cannot be written,
  // say); none once a store has succeeded. The screens show it as the notice; the command line
  // fails the command with it.
  std::exception_ptr sessionStoreFailure() const { return sessionStoreFailure_; }

  // Resumes once no work the controller started without waiting is running (at once when none
  // is): a reload after a connect, a poll, a question to the user and what its answer starts.
  QCoro::Task<> idle();

 Q_SIGNALS:
  // Emitted once for every commit.
  void stateChanged();
  // Emitted when the last piece of work started without waiting has ended.
  void becameIdle();

 private:
  void commit(const std::function<void(ClientState&)>& change);
  // Starts work without waiting for it. The work runs to its end (it checks that the
  // controller is still there after every wait), and what it throws is logged, since nobody
  // awaits it to see it.
  void spawn(QCoro::Task<> task);
  static QCoro::Task<> watchSpawned(QPointer<ClientController> self, QCoro::Task<> task);
  // What an operation relies on once its caller has checked that it is there. A missing piece
  // is a fault: it fails the operation with an error instead of reading an empty value.
  const AppSession& session() const;
  const ApiClient& api() const;
  const Json& clientConfig() const;
  static QString present(const std::optional<QString>& value, const char* what);
  // A logout ends the signed-in session for every request that was in flight when it started:
  // a run remembers the generation it began in and drops whatever its replies bring once it
  // has moved on.
  std::uint64_t sessionGeneration() const { return sessionGeneration_; }
  bool sessionEnded(std::uint64_t generation) const { return generation != sessionGeneration_; }
  // How a connection attempt ended: the failure, none when it completed.
  struct AttemptEnd {
    std::exception_ptr failure;
  };
  struct AccountRefresh {
    // Its token, when there is one, is the one the sign-in rolled to (withRolledToken).
    AccountSnapshot status;
    std::optional<ReferralSnapshot> referral;
  };
  // The plan status and the referral data for a sign-in token; stores and shows nothing.
  QCoro::Task<AccountRefresh> fetchAccount(ApiClient client, QString authToken);
  // The account load; after a connect it keeps the connection's warning on screen.
  QCoro::Task<AccountOutcome> loadAccount(bool keepNotice);
  // The verification or password-reset mail of the login screen.
  QCoro::Task<> requestAccountMail(QString email, bool passwordReset);
  // The account load a new connection starts in the background; its notice stays.
  QCoro::Task<> reloadKeepingNotice();
  // Commits a connected view with its start result's warning as the notice, together with any
  // further change.
  void commitConnected(const ConnectionStateView& view, const std::optional<QString>& warning,
                       const std::function<void(ClientState&)>& more = {});
  QString localeText(const std::function<QString(const class AppText&)>& pick) const;
  ConnectionStateView connectedView(const SingBoxStartResult& result, RoutingMode mode,
                                    std::optional<int> ruleCount = std::nullopt) const;
  // Every change of the session goes through updateSession (or updateSessionBy, for a change that
  // depends on the session as it is): the change is applied to the session
  // as it is at that moment, never to a copy taken before a wait, so that what a request brings
  // back (a rolled token, a device binding) and what the user chose while it was in flight (a
  // node, the routing mode, the rules, the language) both survive. The screens see the change at
  // once, with `more` in the same commit. storeSession then stores the session as it is; a store
  // overtaken by a later one leaves the writing to it, since the later one holds both. A store
  // that fails keeps the change for as long as the client runs, shows why and gives false.
  void updateSessionBy(const std::function<AppSession(const AppSession&)>& change,
                       const std::function<void(ClientState&)>& more = {});
  void updateSession(const AppSession::Changes& changes,
                     const std::function<void(ClientState&)>& more = {});
  QCoro::Task<bool> storeSession();
  QCoro::Task<> stopCore();
  // Awaits a connection attempt; when it throws, stops the core and shows the error with the
  // connection reset, and gives the failure (none when the attempt completed). With a
  // generation, a failure after a logout only stops the core.
  QCoro::Task<AttemptEnd> stopCoreOnFailure(QCoro::Task<> attempt,
                                            std::optional<std::uint64_t> generation = std::nullopt);
  // The attempts behind connecting, a manual node switch, the smart switch and a restart with
  // changed choices; each throws what stopCoreOnFailure reports.
  QCoro::Task<> connectAttempt(std::uint64_t generation);
  // Each restart attempt remembers the session it began in: a logout that overtakes it has
  // stopped the core, and a start that completes afterwards is stopped again, not shown.
  QCoro::Task<> switchNodeAttempt(QString tag, RoutingMode mode, std::uint64_t generation);
  // One start of the core that counts as failed when the core ended on its own before the start
  // was reported, so that a core that died at once is never shown as connected.
  QCoro::Task<SingBoxStartResult> startCore(std::shared_ptr<SingBoxController> core, Json config,
                                            QString nodeTag);
  QCoro::Task<> smartNodeAttempt(std::optional<QString> preferredTag, std::uint64_t generation);
  QCoro::Task<> restartAttempt(std::uint64_t generation, Json config, RoutingMode mode,
                               QList<CustomRule> rules, std::optional<int> ruleCount);
  // Picks the node the session's selection mode prefers, then starts it or the next candidates.
  QCoro::Task<SingBoxStartResult> startWithChoices(Json config, QList<ProxyNode> nodes,
                                                   RoutingMode mode, QList<CustomRule> rules,
                                                   std::optional<QString> preferredTag);
  QCoro::Task<> restartWithChoices(Json config, RoutingMode mode, QList<CustomRule> rules,
                                   std::optional<int> ruleCount);
  // A node, routing or rules choice made while a start is on its way is stored and shown at
  // once, and applied by one more restart when that start has settled (commitConnected), so the
  // core always ends up running what the screen shows. Gives whether the choice waits so.
  bool applyLaterWhileConnecting();
  // For a choice just put into the session: true when the running connection is to be restarted
  // with it, the view then showing "connecting" at once (before the choice is stored); a choice
  // made while a restart is still connecting is kept for when that one settles.
  bool beginRestartForChoice();
  QCoro::Task<> applyChoicesChangedWhileConnecting();
  void replaceCoreController(ConnectionMode mode);
  void startNotificationPolling();
  void stopNotificationPolling();
  void startAccountStatusPolling();
  void stopAccountStatusPolling();

  ClientControllerDeps deps_;
  ClientState state_;
  std::optional<ApiClient> apiClient_;
  // Shared so that a stop or start in flight keeps its controller alive when it is replaced.
  std::shared_ptr<SingBoxController> core_;
  std::unique_ptr<QTimer> notificationTimer_;
  std::unique_ptr<QTimer> accountTimer_;
  std::uint64_t sessionGeneration_ = 0;
  // How often a core of this controller has ended on its own (see SingBoxController::coreEnded).
  std::uint64_t coreEndings_ = 0;
  // Counts the stores of the session, so that an overtaken one can tell.
  std::uint64_t sessionStores_ = 0;
  std::exception_ptr sessionStoreFailure_;
  // How many pieces of spawned work are running.
  int spawnedRunning_ = 0;
  // The warning of the running connection while it is the notice (the system proxy could not be
  // switched on); it goes with the next connection change.
  std::optional<Notice> connectionWarning_;
  bool choicesChangedWhileConnecting_ = false;
};

}  // namespace nimbo
