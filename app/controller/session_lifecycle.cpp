// Start-up, signing in and out, the expired-login dialog, error reporting and the polls.
#include <QLoggingCategory>

#include "controller/client_controller.h"
#include "controller/error_messages.h"
#include "nodes/node_selection.h"
#include "service_api/base_url.h"
#include "session/ids.h"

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
  std::exception_ptr failure;
  try {
    co_return co_await restoreSession();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return AccountOutcome::skipped;
  // The stored session could not be read (the preferences file cannot be written, say): rather
  // than wait on the start-up screen for ever, the client starts signed out on a session of its
  // own, says why, and can be signed in; what it cannot store lasts while it runs.
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    qCWarning(lcController) << "the stored session could not be loaded:" << e.what();
  }
  sessionStoreFailure_ = failure;
  AppSession::Fields fields;
  fields.deviceId = generateDeviceId();
  fields.baseUrl = clientBaseUrlForUse(defaultBaseUrl());
  const AppSession fresh(std::move(fields));
  replaceCoreController(fresh.connectionMode());
  apiClient_ = deps_.makeApiClient(fresh.baseUrl());
  const Notice notice{
      NoticeKind::preferencesNotSaved, {deps_.store->preferencesPath()}, std::nullopt};
  commit([&](ClientState& s) {
    s.session = fresh;
    s.customRules.clear();
    s.busy = false;
    s.notice = notice;
  });
  co_return AccountOutcome::failed;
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
    // Device binding; "device_limited" only drops the binding and explains what to do. What the
    // service answered is put into the session as it is by then (see updateSession).
    std::optional<DeviceRegistration> registration;
    std::exception_ptr bindError;
    try {
      registration =
          co_await client.registerDevice(deviceId, deviceDisplayName(), platformName(), token);
    } catch (...) {
      bindError = std::current_exception();
    }
    if (gone()) co_return AccountOutcome::skipped;
    if (bindError && !isDeviceLimited(bindError)) std::rethrow_exception(bindError);
    if (registration) {
      updateSession({.deviceToken = registration->token, .deviceRecordId = registration->id});
    } else {
      updateSessionBy([](const AppSession& current) { return current.withoutDeviceBinding(); });
      deviceNotice = Notice{NoticeKind::deviceLimitReachedRebind};
    }
    co_await storeSession();
    if (gone()) co_return AccountOutcome::skipped;

    // The token as it is now: a poll may have rolled it meanwhile.
    const AccountRefresh refreshed =
        co_await fetchAccount(client, present(session().authToken(), "the sign-in token"));
    if (gone()) co_return AccountOutcome::skipped;
    const AccountSnapshot& status = refreshed.status;
    const std::optional<ReferralSnapshot>& referral = refreshed.referral;
    const AppSession rolled = withRolledToken(session(), status);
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

    // The rolled token and the node to use, put into the session as it is now: the user's
    // choices of the meantime stay, and the node follows the selection mode they chose.
    const auto loaded = [&](const AppSession& current) {
      const AppSession updated = withRolledToken(current, status);
      const std::optional<QString> tag =
          selectNodeTag(nodes, updated.nodeSelectionMode(), updated.selectedNodeTag());
      return tag ? updated.copyWith({.selectedNodeTag = tag}) : updated;
    };
    updateSessionBy(loaded, [&](ClientState& s) {
      s.account = status;
      s.referral = referral;
      s.notifications = notice.items;
      s.unreadCount = notice.unreadCount;
      s.nodes = nodes;
      s.clientConfig = config;
      if (deviceNotice || !keepNotice) s.notice = deviceNotice;
    });
    co_await storeSession();
    if (gone()) co_return AccountOutcome::skipped;

    // A notification record that cannot be written costs at most a repeated pop-up; the account
    // is loaded all the same (a failed store of the session is already on screen).
    try {
      co_await notifications->prime(notice.items);
    } catch (const PreferencesError& e) {
      qCWarning(lcController) << "recording the notifications already seen failed:" << e.what();
    }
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
  // One sign-in or registration at a time (a second Enter, a second click).
  if (state_.busy) co_return AccountOutcome::skipped;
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
    const ApiClient client = deps_.makeApiClient(base);
    const AuthResult result =
        co_await client.login(email, password, session().deviceId(), platformName());
    if (!self || sessionEnded(generation)) co_return AccountOutcome::skipped;
    apiClient_ = client;
    updateSession({.baseUrl = base, .authToken = result.token, .userEmail = result.email});
    co_await storeSession();
    if (!self || sessionEnded(generation)) co_return AccountOutcome::skipped;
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
  if (state_.busy) co_return RegisterOutcome::skipped;
  QPointer<ClientController> self(this);
  commit([](ClientState& s) {
    s.busy = true;
    s.notice.reset();
  });
  std::exception_ptr failure;
  try {
    const ApiClient client = deps_.makeApiClient(clientBaseUrlForUse(baseUrl));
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
  // Signing out finishes whatever fails on the way; the first failure is shown at the end.
  std::exception_ptr failure;
  try {
    co_await stopCore();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  const std::shared_ptr<ClientNotificationService> notifications = deps_.notificationService;
  try {
    co_await notifications->clearSession();
  } catch (const std::exception& e) {
    qCWarning(lcController) << "clearing the notification record failed:" << e.what();
  }
  if (!self) co_return;
  const std::optional<Notice> stopNotice =
      failure ? std::optional<Notice>(errorNotice(failure)) : std::nullopt;
  updateSessionBy([](const AppSession& current) { return current.withoutAuth(); },
                  [&](ClientState& s) {
                    s.account.reset();
                    s.referral.reset();
                    s.clientConfig.reset();
                    s.notifications.clear();
                    s.nodes.clear();
                    s.unreadCount = 0;
                    s.connection = ConnectionStateView::disconnectedView();
                    s.lastBillingPromptState.reset();
                    s.notice = stopNotice;
                    // The runs that showed progress were abandoned above.
                    s.busy = false;
                  });
  connectionWarning_.reset();
  co_await storeSession();
}

void ClientController::reportError(const std::exception_ptr& error, bool resetConnection) {
  if (isSessionExpiredError(error)) {
    // The attempt is over either way: the dialog may be answered "later", and the switch must
    // not stay on "connecting".
    if (resetConnection) {
      commit([](ClientState& s) { s.connection = ConnectionStateView::disconnectedView(); });
    }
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
    const AccountRefresh refreshed =
        co_await fetchAccount(client, present(session().authToken(), "the sign-in token"));
    if (gone()) co_return;
    const AccountSnapshot& status = refreshed.status;
    updateSessionBy([&](const AppSession& current) { return withRolledToken(current, status); },
                    [&](ClientState& s) {
                      s.account = status;
                      s.referral = refreshed.referral;
                    });
    co_await storeSession();
    if (gone()) co_return;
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
                                                                             QString authToken) {
  // Without the service's referral data the last known stays on screen.
  std::optional<ReferralSnapshot> referral = state_.referral;
  AccountSnapshot status = co_await client.fetchStatus(authToken);
  const QString rolledToken = status.token && !status.token->isEmpty() ? *status.token : authToken;
  try {
    referral = co_await client.fetchReferral(rolledToken);
  } catch (const std::exception& e) {
    qCDebug(lcController) << "referral unavailable:" << e.what();
  }
  co_return AccountRefresh{std::move(status), std::move(referral)};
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
