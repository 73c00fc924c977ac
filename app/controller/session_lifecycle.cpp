// Start-up, signing in and out, the expired-login dialog, error reporting and the polls.
#include <QLoggingCategory>

#include "controller/client_controller.h"
#include "controller/error_messages.h"
#include "nodes/node_selection.h"
#include "service_api/base_url.h"

Q_DECLARE_LOGGING_CATEGORY(lcController)

namespace nimbo {
namespace {

bool isDeviceLimited(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiException& e) {
    return e.error() == QLatin1String("device_limited");
  } catch (...) {
    return false;
  }
}

}  // namespace

QCoro::Task<AccountOutcome> ClientController::start() {
  QPointer<ClientController> self(this);
  const std::shared_ptr<ClientNotificationService> notifications = deps_.notificationService;
  spawn(notifications->initialize());
  if (deps_.recoverSystemProxy) {
    const auto recover = deps_.recoverSystemProxy;
    co_await recover();
    if (!self) co_return AccountOutcome::skipped;
  }
  co_return co_await restoreSession();
}

QCoro::Task<> ClientController::shutdown() {
  stopNotificationPolling();
  stopAccountStatusPolling();
  co_await stopCore();
}

QCoro::Task<AccountOutcome> ClientController::restoreSession() {
  QPointer<ClientController> self(this);
  const std::shared_ptr<SessionStore> store = deps_.store;
  const AppSession loaded = co_await store->load();
  if (!self) co_return AccountOutcome::skipped;
  replaceCoreController(loaded.connectionMode());
  apiClient_ = deps_.makeApiClient(clientBaseUrlForUse(loaded.baseUrl()));
  commit([&](ClientState& s) {
    s.session = loaded;
    s.customRules = loaded.customRules();
    s.busy = false;
  });
  AccountOutcome outcome = AccountOutcome::notSignedIn;
  if (loaded.authToken()) outcome = co_await bootstrapLoggedInSession();
  if (!self) co_return AccountOutcome::skipped;
  co_await reconcileTunnelStatus();
  co_return outcome;
}

QCoro::Task<AccountOutcome> ClientController::bootstrapLoggedInSession() {
  co_return co_await loadAccount(false);
}

QCoro::Task<> ClientController::reloadKeepingNotice() { co_await loadAccount(true); }

QCoro::Task<AccountOutcome> ClientController::loadAccount(bool keepNotice) {
  if (!apiClient_ || !state_.session || !session().authToken()) {
    co_return AccountOutcome::notSignedIn;
  }
  if (state_.bootstrapping) co_return AccountOutcome::skipped;
  QPointer<ClientController> self(this);
  const std::uint64_t generation = sessionGeneration_;
  // Every wait below may see a logout; the run then ends without touching anything, since the
  // flags and fields now belong to the signed-out state.
  const auto gone = [&] { return !self || sessionEnded(generation); };
  commit([keepNotice](ClientState& s) {
    s.bootstrapping = true;
    s.busy = true;
    if (!keepNotice) s.notice.reset();
  });
  const ApiClient client = api();
  const QString token = present(session().authToken(), "the sign-in token");
  const QString deviceId = session().deviceId();
  const std::shared_ptr<ClientNotificationService> notifications = deps_.notificationService;
  std::optional<Notice> deviceNotice;

  std::exception_ptr failure;
  try {
    // Device binding; "device_limited" only drops the binding and explains what to do.
    std::optional<AppSession> bound;
    std::exception_ptr bindError;
    try {
      const DeviceRegistration registration =
          co_await client.registerDevice(deviceId, deviceDisplayName(), platformName(), token);
      if (gone()) co_return AccountOutcome::skipped;
      bound = session().copyWith(
          {.deviceToken = registration.token, .deviceRecordId = registration.id});
    } catch (...) {
      bindError = std::current_exception();
    }
    if (bindError) {
      if (!isDeviceLimited(bindError)) std::rethrow_exception(bindError);
      if (gone()) co_return AccountOutcome::skipped;
      bound = session().withoutDeviceBinding();
      deviceNotice = Notice{NoticeKind::deviceLimitReachedRebind};
    }
    co_await saveSession(*bound);
    if (gone()) co_return AccountOutcome::skipped;

    const AccountRefresh refreshed = co_await fetchAccount(client, *bound);
    if (gone()) co_return AccountOutcome::skipped;
    const AccountSnapshot& status = refreshed.status;
    const AppSession& rolled = refreshed.session;
    const std::optional<ReferralSnapshot>& referral = refreshed.referral;
    const QString rolledToken = rolled.authToken().value_or(token);
    const NotificationSnapshot notice = co_await client.fetchNotifications(rolledToken);
    if (gone()) co_return AccountOutcome::skipped;

    std::optional<Json> config;
    QList<ProxyNode> nodes;
    if (status.state == QLatin1String("active") && rolled.deviceToken()) {
      // Both downloads run at once.
      auto configTask = client.fetchClientConfig(
          rolled.deviceId(), present(rolled.deviceToken(), "the device token"), rolledToken);
      auto metaTask = client.fetchNodeDisplayMeta(
          rolled.deviceId(), present(rolled.deviceToken(), "the device token"), rolledToken);
      config = co_await std::move(configTask);
      NodeDisplayMetaMap meta = co_await std::move(metaTask);
      if (gone()) co_return AccountOutcome::skipped;
      commit([&](ClientState& s) { s.nodeDisplayMeta = std::move(meta); });
      nodes = co_await measureNodes(parseNodesWithMeta(*config));
      if (gone()) co_return AccountOutcome::skipped;
    }

    AppSession finalSession = rolled;
    if (const auto tag =
            selectNodeTag(nodes, rolled.nodeSelectionMode(), rolled.selectedNodeTag())) {
      finalSession = rolled.copyWith({.selectedNodeTag = tag});
    }
    co_await saveSession(finalSession);
    if (gone()) co_return AccountOutcome::skipped;

    commit([&](ClientState& s) {
      s.session = finalSession;
      s.account = status;
      s.referral = referral;
      s.notifications = notice.items;
      s.unreadCount = notice.unreadCount;
      s.nodes = nodes;
      s.clientConfig = config;
      if (deviceNotice || !keepNotice) s.notice = deviceNotice;
    });

    co_await notifications->prime(notice.items);
    if (gone()) co_return AccountOutcome::skipped;
    startNotificationPolling();
    startAccountStatusPolling();
    spawn(maybePromptBilling(status));
  } catch (...) {
    failure = std::current_exception();
  }
  if (gone()) co_return AccountOutcome::skipped;
  if (failure) reportError(failure);
  commit([](ClientState& s) {
    s.bootstrapping = false;
    s.busy = false;
  });
  if (failure) {
    co_return isSessionExpiredError(failure) ? AccountOutcome::sessionExpired
                                             : AccountOutcome::failed;
  }
  co_return deviceNotice ? AccountOutcome::loadedUnbound : AccountOutcome::loaded;
}

QCoro::Task<AccountOutcome> ClientController::login(QString baseUrl, QString email,
                                                    QString password) {
  QPointer<ClientController> self(this);
  commit([](ClientState& s) {
    s.busy = true;
    s.notice.reset();
  });
  AccountOutcome outcome = AccountOutcome::failed;
  const std::uint64_t generation = sessionGeneration_;
  std::exception_ptr failure;
  try {
    const QString base = clientBaseUrlForUse(baseUrl);
    const ApiClient client = deps_.makeApiClient(clientBaseUrlForUse(base));
    const AuthResult result =
        co_await client.login(email, password, session().deviceId(), platformName());
    if (!self || sessionEnded(generation)) co_return AccountOutcome::skipped;
    const AppSession signedIn =
        session().copyWith({.baseUrl = base, .authToken = result.token, .userEmail = result.email});
    co_await saveSession(signedIn);
    if (!self || sessionEnded(generation)) co_return AccountOutcome::skipped;
    apiClient_ = client;
    commit([&](ClientState& s) { s.session = signedIn; });
    outcome = co_await bootstrapLoggedInSession();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || sessionEnded(generation)) co_return AccountOutcome::skipped;
  if (failure) {
    reportError(failure);
    outcome =
        isSessionExpiredError(failure) ? AccountOutcome::sessionExpired : AccountOutcome::failed;
  }
  commit([](ClientState& s) { s.busy = false; });
  co_return outcome;
}

QCoro::Task<RegisterOutcome> ClientController::registerAccount(
    QString baseUrl, QString email, QString password, QString passwordConfirm,
    std::optional<QString> referralCode) {
  QPointer<ClientController> self(this);
  commit([](ClientState& s) {
    s.busy = true;
    s.notice.reset();
  });
  std::exception_ptr failure;
  try {
    const ApiClient client = deps_.makeApiClient(clientBaseUrlForUse(clientBaseUrlForUse(baseUrl)));
    const RegisterResult result = co_await client.registerAccount(
        session().deviceId(), email, password, passwordConfirm, platformName(), referralCode);
    if (!self) co_return RegisterOutcome::skipped;
    const Notice notice{result.verificationEmailSent ? NoticeKind::registerVerifySent
                                                     : NoticeKind::registerVerifyFailed,
                        {email}};
    commit([&](ClientState& s) {
      s.notice = notice;
      s.busy = false;
    });
    co_return RegisterOutcome::created;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return RegisterOutcome::skipped;
  reportError(failure);
  commit([](ClientState& s) { s.busy = false; });
  co_return RegisterOutcome::failed;
}

QCoro::Task<> ClientController::logout() {
  QPointer<ClientController> self(this);
  // From here on no reply of the signed-in session changes anything; the runs that were waiting
  // for one give up their flags, so the next sign-in can load its account at once.
  ++sessionGeneration_;
  commit([](ClientState& s) {
    s.bootstrapping = false;
    s.refreshingStatus = false;
  });
  stopNotificationPolling();
  stopAccountStatusPolling();
  co_await stopCore();
  if (!self) co_return;
  const AppSession signedOut = session().withoutAuth();
  const std::shared_ptr<ClientNotificationService> notifications = deps_.notificationService;
  co_await notifications->clearSession();
  co_await saveSession(signedOut);
  if (!self) co_return;
  commit([&](ClientState& s) {
    s.session = signedOut;
    s.account.reset();
    s.referral.reset();
    s.clientConfig.reset();
    s.notifications.clear();
    s.nodes.clear();
    s.unreadCount = 0;
    s.connection = ConnectionStateView::disconnectedView();
    s.lastBillingPromptState.reset();
    s.notice.reset();
    // The runs that showed progress were abandoned above.
    s.busy = false;
  });
  connectionWarning_.reset();
}

void ClientController::reportError(const std::exception_ptr& error, bool resetConnection) {
  if (isSessionExpiredError(error)) {
    spawn(handleSessionExpired());
    return;
  }
  const Notice notice = errorNotice(error);
  commit([&](ClientState& s) {
    if (resetConnection) s.connection = ConnectionStateView::disconnectedView();
    s.notice = notice;
  });
}

QCoro::Task<> ClientController::handleSessionExpired() {
  if (state_.sessionExpiredDialogOpen) co_return;
  QPointer<ClientController> self(this);
  commit([](ClientState& s) { s.sessionExpiredDialogOpen = true; });
  std::optional<bool> answer;
  if (deps_.prompts) {
    // Named, not braced into the call: GCC 12 destroys a braced temporary handed to a
    // coroutine twice.
    Prompt question{Prompt::Kind::sessionExpired, std::nullopt, false};
    answer = co_await deps_.prompts->ask(std::move(question));
  }
  if (!self) co_return;
  commit([](ClientState& s) { s.sessionExpiredDialogOpen = false; });
  if (answer == true) spawn(logout());
}

QCoro::Task<> ClientController::refreshAccountStatus() {
  if (!apiClient_ || !state_.session || !session().authToken() || state_.refreshingStatus) {
    co_return;
  }
  QPointer<ClientController> self(this);
  const std::uint64_t generation = sessionGeneration_;
  const auto gone = [&] { return !self || sessionEnded(generation); };
  commit([](ClientState& s) { s.refreshingStatus = true; });
  const std::optional<QString> previous =
      state_.account ? std::optional<QString>(state_.account->state) : std::nullopt;
  const ApiClient client = api();
  std::exception_ptr failure;
  try {
    const AccountRefresh refreshed = co_await fetchAccount(client, session());
    if (gone()) co_return;
    const AccountSnapshot& status = refreshed.status;
    co_await saveSession(refreshed.session);
    if (gone()) co_return;
    commit([&](ClientState& s) {
      s.session = refreshed.session;
      s.account = status;
      s.referral = refreshed.referral;
    });
    if (status.state == QLatin1String("active")) {
      commit([](ClientState& s) { s.lastBillingPromptState.reset(); });
    } else if (state_.connection.status != TunnelStatus::disconnected) {
      // A lapsed plan ends a running connection within one poll.
      co_await stopCore();
      if (gone()) co_return;
      commit([](ClientState& s) { s.connection = ConnectionStateView::disconnectedView(); });
    }
    spawn(maybePromptBilling(status));
    if (previous && *previous != QLatin1String("active") &&
        status.state == QLatin1String("active")) {
      // The plan was renewed: bind again and load the nodes.
      co_await bootstrapLoggedInSession();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (gone()) co_return;
  if (failure && isSessionExpiredError(failure)) reportError(failure);
  commit([](ClientState& s) { s.refreshingStatus = false; });
}

QCoro::Task<ClientController::AccountRefresh> ClientController::fetchAccount(ApiClient client,
                                                                             AppSession base) {
  // Without the service's referral data the last known stays on screen.
  std::optional<ReferralSnapshot> referral = state_.referral;
  AccountSnapshot status = co_await client.fetchStatus(base.authToken().value_or(QString()));
  AppSession rolled = withRolledToken(base, status);
  try {
    referral = co_await client.fetchReferral(rolled.authToken().value_or(QString()));
  } catch (const std::exception& e) {
    qCDebug(lcController) << "referral unavailable:" << e.what();
  }
  co_return AccountRefresh{std::move(status), std::move(rolled), std::move(referral)};
}

QCoro::Task<> ClientController::refreshAfterResume() {
  QPointer<ClientController> self(this);
  co_await reconcileTunnelStatus();
  if (!self) co_return;
  co_await refreshAccountStatus();
}

QCoro::Task<> ClientController::pollNotifications() {
  if (!apiClient_ || !state_.session || !session().authToken()) co_return;
  QPointer<ClientController> self(this);
  const ApiClient client = api();
  const std::shared_ptr<ClientNotificationService> notifications = deps_.notificationService;
  const std::uint64_t generation = sessionGeneration_;
  try {
    const NotificationSnapshot notice =
        co_await client.fetchNotifications(present(session().authToken(), "the sign-in token"));
    if (!self || sessionEnded(generation)) co_return;
    commit([&](ClientState& s) {
      s.notifications = notice.items;
      s.unreadCount = notice.unreadCount;
    });
    co_await notifications->showNewUnread(notice.items);
  } catch (const std::exception& e) {
    qCDebug(lcController) << "notification poll failed:" << e.what();
  }
}

}  // namespace nimbo
