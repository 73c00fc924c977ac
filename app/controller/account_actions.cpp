// Devices, notifications, the plan centre, the billing prompt, the two e-mail requests of the
// login screen and the language switch.
#include <QCoroTimer>
#include <QLoggingCategory>

#include "controller/client_controller.h"
#include "controller/error_messages.h"
#include "controller/notification_links.h"
#include "service_api/base_url.h"

// The category itself is defined in client_controller.cpp, so the messages logged here appear
// under the same name as the ones logged there.
Q_DECLARE_LOGGING_CATEGORY(lcController)

namespace nimbo {

// Runs in a fixed order: the question, the revocation at the service, the local unbinding when the
// device is this computer, then a refresh of the account. A store that fails does not change the
// outcome, because storeSession gives false and sets its own notice in place of the revoked one.
QCoro::Task<RevokeOutcome> ClientController::revokeDevice(UserDevice device) {
  if (!apiClient_ || !state_.session || !session().authToken() || device.id.isEmpty()) {
    co_return RevokeOutcome::skipped;
  }
  QPointer<ClientController> self(this);
  // Either identifier is enough to recognise this computer. This is decided before the first wait
  // because the binding it compares with is dropped further down, while the notice and the final
  // outcome still depend on the answer.
  const bool current =
      device.deviceId == session().deviceId() || device.id == session().deviceRecordId();
  std::optional<bool> answer;
  if (deps_.prompts) {
    // A named question: GCC 12 destroys a braced temporary handed to a coroutine twice, which
    // frees the texts twice.
    Prompt question{
        Prompt::Kind::revokeDevice,
        current ? std::nullopt : std::optional<QString>(device.name.value_or(device.deviceId)),
        true};
    answer = co_await deps_.prompts->ask(std::move(question));
  }
  if (!self) co_return RevokeOutcome::skipped;
  // An empty answer is not equal to true either, so without a prompts object nothing is revoked
  // and the outcome is declined.
  if (answer != true) co_return RevokeOutcome::declined;

  const std::uint64_t generation = sessionGeneration_;
  // The controller is tested first, since sessionEnded reads one of its members. A run begun in
  // generation 4 counts as gone once the counter reads 5.
  const auto gone = [&] { return !self || sessionEnded(generation); };
  commit([](ClientState& s) {
    s.busy = true;
    s.notice.reset();
  });
  // A copy, not a reference: apiClient_ may be replaced or destroyed during one of the waits
  // below.
  const ApiClient client = api();
  const QString token = present(session().authToken(), "the sign-in token");
  std::exception_ptr failure;
  try {
    co_await client.revokeDevice(device.id, token);
    if (gone()) co_return RevokeOutcome::skipped;
    const Notice revoked{current ? NoticeKind::currentDeviceRevoked : NoticeKind::deviceRevoked};
    if (current) {
      // This computer is unbound from here on, whatever follows: its core stops and its device
      // token goes, on screen and on disk.
      std::exception_ptr stopFailure;
      // A failure to stop is kept for the notice instead of leaving the block, since the service
      // has already revoked the device and the unbinding below must still happen.
      try {
        co_await stopCore();
      } catch (...) {
        stopFailure = std::current_exception();
      }
      if (gone()) co_return RevokeOutcome::skipped;
      // The binding, the connection view, the nodes and the configuration change in one commit, so
      // no screen sees an unbound session that still looks connected.
      updateSessionBy([](const AppSession& s) { return s.withoutDeviceBinding(); },
                      [&](ClientState& s) {
                        s.connection = ConnectionStateView::disconnectedView();
                        s.nodes.clear();
                        s.clientConfig.reset();
                        s.notice = stopFailure ? errorNotice(stopFailure) : revoked;
                      });
      connectionWarning_.reset();
    } else {
      commit([&](ClientState& s) { s.notice = revoked; });
    }
    // Stored before the refresh, so the unbinding does not depend on whether the next request
    // succeeds.
    co_await storeSession();
    if (gone()) co_return RevokeOutcome::skipped;
    // The plan's device list, and a rolled token. The revocation is done whatever this brings:
    // a failure here is only logged, unless the login has expired.
    try {
      const AccountSnapshot status = co_await client.fetchStatus(token);
      if (gone()) co_return RevokeOutcome::skipped;
      updateSessionBy([&](const AppSession& s) { return withRolledToken(s, status); },
                      [&](ClientState& s) { s.account = status; });
      co_await storeSession();
    } catch (...) {
      const std::exception_ptr refreshFailure = std::current_exception();
      // An expired login is passed on to reportError below and makes the outcome failed, although
      // the device is already revoked by then.
      if (isSessionExpiredError(refreshFailure)) {
        failure = refreshFailure;
      } else {
        // An exception_ptr gives no access to its text, so it is thrown again here just to reach
        // what().
        try {
          std::rethrow_exception(refreshFailure);
        } catch (const std::exception& e) {
          qCWarning(lcController) << "the account after a revocation could not be loaded:"
                                  << e.what();
        }
      }
    }
  } catch (...) {
    failure = std::current_exception();
  }
  if (gone()) co_return RevokeOutcome::skipped;
  if (failure) reportError(failure);
  commit([](ClientState& s) { s.busy = false; });
  if (failure) co_return RevokeOutcome::failed;
  co_return current ? RevokeOutcome::revokedCurrent : RevokeOutcome::revokedOther;
}

// The service is told first, then the local notification service, and the list and the unread
// count are fetched afresh instead of being adjusted here. An error in any of the three steps
// gives failed, so a failed outcome can still mean that the service has marked the id.
QCoro::Task<ActionOutcome> ClientController::markNotificationRead(QString id) {
  if (!apiClient_ || !state_.session || !session().authToken()) co_return ActionOutcome::skipped;
  QPointer<ClientController> self(this);
  const ApiClient client = api();
  const QString token = present(session().authToken(), "the sign-in token");
  // This shared copy keeps the service alive if the controller is destroyed during the first wait,
  // when deps_ can no longer be read.
  const std::shared_ptr<ClientNotificationService> notifications = deps_.notificationService;
  const std::uint64_t generation = sessionGeneration_;
  std::exception_ptr failure;
  try {
    co_await client.markNotificationRead(id, token);
    co_await notifications->markSeen(id);
    const NotificationSnapshot notice = co_await client.fetchNotifications(token);
    // One check after three waits is enough, because the steps between them use only locals and
    // parameters.
    if (!self || sessionEnded(generation)) co_return ActionOutcome::skipped;
    commit([&](ClientState& s) {
      s.notifications = notice.items;
      s.unreadCount = notice.unreadCount;
      s.notice = Notice{NoticeKind::notificationMarkedRead};
    });
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self || sessionEnded(generation)) co_return ActionOutcome::skipped;
  if (!failure) co_return ActionOutcome::done;
  reportError(failure);
  co_return ActionOutcome::failed;
}

QCoro::Task<> ClientController::openNotificationAction(AppNotification notification) {
  QPointer<ClientController> self(this);
  const std::optional<QUrl> uri = notificationActionUri(notification.actionUrl);
  if (!uri) {
    commit([](ClientState& s) { s.notice = Notice{NoticeKind::notificationLinkInvalid}; });
    co_return;
  }
  // A missing launcher counts as a failure to open, just like an open that gives false.
  bool failed = !deps_.urlLauncher || !deps_.urlLauncher->open(*uri);
  // Only a link that was opened is marked read, so one that could not be opened stays unread. The
  // outcome of the marking is not looked at here, since markNotificationRead reports its own
  // failures.
  if (!failed && notification.unread) {
    try {
      co_await markNotificationRead(notification.id);
    } catch (const std::exception& e) {
      qCDebug(lcController) << "marking read after opening failed:" << e.what();
      failed = true;
    }
  }
  if (self && failed) {
    commit([](ClientState& s) { s.notice = Notice{NoticeKind::notificationLinkFailed}; });
  }
}

// Needs a loaded session, since session() throws without one. When the page cannot be opened, the
// notice carries the whole address, so the user still has it.
QCoro::Task<> ClientController::openBillingCenter(QString tab) {
  const QUrl uri = userCenterUri(session().baseUrl(), platformName(), tab);
  if (deps_.urlLauncher && deps_.urlLauncher->open(uri)) co_return;
  commit([&](ClientState& s) {
    s.notice = Notice{NoticeKind::planCenterOpenFailed, {uri.toString()}};
  });
}

// Asks once for each change of state, because only the last prompted state is remembered. If the
// states X, X, Y, X arrive in turn and each needs action, the second X is passed over, and Y and
// the last X ask again.
QCoro::Task<> ClientController::maybePromptBilling(AccountSnapshot status) {
  if (!requiresBillingAction(status.state) || state_.billingPromptOpen ||
      state_.lastBillingPromptState == status.state) {
    co_return;
  }
  QPointer<ClientController> self(this);
  // Both fields are set before the first wait, so a second call that arrives while this one is
  // suspended returns at the check above.
  commit([&](ClientState& s) {
    s.billingPromptOpen = true;
    s.lastBillingPromptState = status.state;
  });
  // Let the screen that shows the new state be drawn before the dialog covers it.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (!self) co_return;
  std::optional<bool> answer;
  if (deps_.prompts) {
    // Named for the same reason as the revoke question.
    Prompt question{Prompt::Kind::billing, status.state, true};
    answer = co_await deps_.prompts->ask(std::move(question));
  }
  if (!self) co_return;
  commit([](ClientState& s) { s.billingPromptOpen = false; });
  if (answer == true) co_await openBillingCenter(QStringLiteral("plans"));
}

QCoro::Task<> ClientController::requestPasswordReset(QString email) {
  co_await requestAccountMail(std::move(email), true);
}

QCoro::Task<> ClientController::requestVerification(QString email) {
  co_await requestAccountMail(std::move(email), false);
}

QCoro::Task<> ClientController::requestAccountMail(QString email, bool passwordReset) {
  // One request at a time, shown as busy: repeated clicks do not send repeated mails.
  if (state_.busy) co_return;
  QPointer<ClientController> self(this);
  commit([](ClientState& s) {
    s.busy = true;
    s.notice.reset();
  });
  // The client is made for this one request from the session's base URL. Neither call takes a
  // sign-in token, so this works before anyone has signed in.
  const ApiClient client = deps_.makeApiClient(clientBaseUrlForUse(session().baseUrl()));
  std::exception_ptr failure;
  try {
    if (passwordReset) {
      co_await client.requestPasswordReset(email);
    } else {
      co_await client.requestVerification(email);
    }
    if (!self) co_return;
    const NoticeKind sent =
        passwordReset ? NoticeKind::passwordResetSent : NoticeKind::verificationResent;
    commit([&](ClientState& s) { s.notice = Notice{sent, {email}}; });
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return;
  if (failure) reportError(failure);
  // Success and failure both come through here, and until then the check at the top turns further
  // requests away.
  commit([](ClientState& s) { s.busy = false; });
}

// The screens change language with the commit inside updateSession, before the store begins.
// Choosing the current language again neither emits a change nor writes anything.
QCoro::Task<> ClientController::selectLocale(AppLocale locale) {
  if (locale == session().locale()) co_return;
  updateSession({.locale = locale});
  co_await storeSession();
}

}  // namespace nimbo
