/*
 * Drives a controller against the testbed service and checks what an account action leaves behind:
 * the client state, the prompts asked, the links opened and the requests that reached the service.
 * Each test scripts the fixture's `prompts` and `launcher` before the action that consults them,
 * runs the controller's coroutine to its end with run(), and then reads the live state. Plans,
 * notifications and delays are set on the service side, so the controller learns of them through
 * its ordinary requests.
 */
#include "controller_fixture.h"

namespace nimbo::test {
namespace {

const QString kEmail = QStringLiteral("acct@example.com");

TEST_F(ControllerTest, RevokingTheCurrentDeviceWhileConnectedDropsTheBinding) {
  auto controller = signedIn(kEmail);
  run(controller->toggleConnection());
  settle(*controller);
  // A reference to the controller's own state, so the checks after each action see the new values
  // without fetching them again.
  const ClientState& s = controller->state();
  const auto self =
      std::find_if(s.account->devices.begin(), s.account->devices.end(),
                   [&](const UserDevice& d) { return d.deviceId == s.session->deviceId(); });
  ASSERT_NE(self, s.account->devices.end());

  prompts.answers = {false};  // declined: nothing is sent
  EXPECT_EQ(run(controller->revokeDevice(*self)), RevokeOutcome::declined);
  EXPECT_EQ(s.connection.status, TunnelStatus::connected);

  prompts.answers = {true};
  // Counted relative to this point, because only a stop caused by the revocation matters here.
  const int stopsBefore = core->stops;
  EXPECT_EQ(run(controller->revokeDevice(*self)), RevokeOutcome::revokedCurrent);
  EXPECT_EQ(worded(prompts.asked.back()).text,
            QStringLiteral("解绑当前设备会断开连接。之后可点击刷新重新绑定本机。"));
  EXPECT_GT(core->stops, stopsBefore);
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  EXPECT_FALSE(s.session->deviceToken().has_value());
  EXPECT_TRUE(s.nodes.isEmpty());
  EXPECT_EQ(s.notice, Notice{NoticeKind::currentDeviceRevoked});
  EXPECT_EQ(shown(s), QStringLiteral("当前设备已解绑。点击刷新可重新绑定本机。"));
  EXPECT_FALSE(s.busy);
}

TEST_F(ControllerTest, BillingPromptOncePerState) {
  auto controller = signedIn(kEmail);
  // One answer for each expected prompt: the expired plan, the used-up traffic and the missing
  // subscription. The second refresh under "expired" must not ask again, or it would take an
  // answer meant for a later prompt.
  prompts.answers = {false, false, true};
  setPlan(kEmail, "expired");
  run(controller->refreshAccountStatus());
  run(controller->idle());
  run(controller->refreshAccountStatus());
  run(controller->idle());
  ASSERT_EQ(prompts.asked.size(), 1);
  EXPECT_EQ(worded(prompts.asked[0]).title, QStringLiteral("套餐已到期"));

  // Going back to an active plan ends the earlier lapse, so the next one counts as new and prompts
  // again.
  setPlan(kEmail, "active");
  run(controller->refreshAccountStatus());
  setPlan(kEmail, "traffic_exceeded");
  run(controller->refreshAccountStatus());
  run(controller->idle());
  ASSERT_EQ(prompts.asked.size(), 2);
  EXPECT_EQ(worded(prompts.asked[1]).title, QStringLiteral("套餐流量已用完"));
  // The same recorded prompt is worded in a second language: what is recorded is the prompt's
  // meaning, and the text is made from it for a given locale.
  EXPECT_EQ(worded(prompts.asked[1], AppLocale::en).title,
            QStringLiteral("Your data allowance is used up"));
  EXPECT_TRUE(launcher.opened.isEmpty());  // "稍后"

  // A later lapse after renewing prompts again; "查看并购买套餐" opens the plan centre.
  setPlan(kEmail, "active");
  run(controller->refreshAccountStatus());
  setPlan(kEmail, "no_subscription");
  run(controller->refreshAccountStatus());
  run(controller->idle());
  ASSERT_EQ(launcher.opened.size(), 1);
  EXPECT_EQ(launcher.opened[0].path(), QStringLiteral("/login"));
  EXPECT_EQ(launcher.opened[0].query(), QStringLiteral("tab=plans&source=linux"));
}

TEST_F(ControllerTest, NotificationLinksAndMarkRead) {
  createAccount(kEmail);
  // Posted before the login, so loading the account already brings the notice in. The blanks
  // around the link are there to be trimmed; the opened URL below has none.
  testbed.control(QStringLiteral("/testbed/notifications"),
                  Json{{"email", kEmail.toStdString()},
                       {"title", "续费优惠"},
                       {"action_url", " https://portal.example/offer "}});
  auto controller = makeController();
  run(controller->start());
  run(controller->login(testbed.baseUrl(), kEmail, password));
  const ClientState& s = controller->state();
  const auto offer =
      std::find_if(s.notifications.begin(), s.notifications.end(),
                   [](const AppNotification& n) { return n.title == QStringLiteral("续费优惠"); });
  ASSERT_NE(offer, s.notifications.end());
  // A copy, because the calls below change the list of notifications, and an iterator into it
  // might no longer be valid.
  const AppNotification notification = *offer;
  const auto unreadBefore = s.unreadCount;

  // Two schemes that are not accepted, a link without a scheme or host, and an empty one. Each
  // must end with the same message.
  for (const char* bad : {"mailto:help@example.com", "ftp://files.example/x", "/relative", ""}) {
    AppNotification broken = notification;
    broken.actionUrl = QString::fromLatin1(bad);
    run(controller->openNotificationAction(broken));
    EXPECT_EQ(shown(s), QStringLiteral("通知链接无效")) << bad;
  }
  launcher.succeed = false;
  run(controller->openNotificationAction(notification));
  EXPECT_EQ(shown(s), QStringLiteral("无法打开通知链接，请稍后重试"));

  launcher.succeed = true;
  run(controller->openNotificationAction(notification));
  EXPECT_EQ(launcher.opened.back(), QUrl(QStringLiteral("https://portal.example/offer")));
  EXPECT_EQ(shown(s), QStringLiteral("通知已标为已读"));
  // Down by exactly one, although the link was tried twice: the attempt whose launch failed did
  // not mark the notice as read. Marking it again below reports success and leaves the count
  // alone.
  EXPECT_EQ(s.unreadCount, unreadBefore - 1);

  // The outcome, not the status text, tells a caller whether the mark took.
  EXPECT_EQ(run(controller->markNotificationRead(notification.id)), ActionOutcome::done);
  EXPECT_EQ(run(controller->markNotificationRead(QStringLiteral("no-such-notification"))),
            ActionOutcome::failed);
  EXPECT_EQ(s.unreadCount, unreadBefore - 1);
}

TEST_F(ControllerTest, LoginScreenRequestsAndLanguage) {
  // The reset and verification requests take no address of their own, unlike login(), so the
  // service's URL has to be in the preferences before the controller starts.
  storeTestbedBaseUrl();
  createAccount(kEmail);
  auto controller = makeController();
  run(controller->start());
  run(controller->requestPasswordReset(kEmail));
  EXPECT_EQ(shown(controller->state()),
            QStringLiteral("如果 SMTP 已配置，重置密码邮件会发送到 ") + kEmail);
  run(controller->selectLocale(AppLocale::en));
  run(controller->requestVerification(kEmail));
  EXPECT_EQ(shown(controller->state(), AppLocale::en),
            QStringLiteral("Activation email resent to ") + kEmail +
                QStringLiteral(". Click the link, then sign in."));

  // A second controller on the same preferences stands for a restart of the program, which must
  // come up in the language chosen before.
  auto restarted = makeController();
  run(restarted->start());
  EXPECT_EQ(restarted->state().session->locale(), AppLocale::en);

  // An unreachable service reports the connection failure.
  {
    // The inner block ends the life of `settings` before the next controller is made, so the
    // changed address is in place when that controller reads it.
    auto settings = prefs.open();
    settings->setValue(QStringLiteral("nimbo.baseUrl"), QStringLiteral("https://127.0.0.1:9"));
  }
  auto offline = makeController();
  run(offline->start());
  run(offline->requestPasswordReset(kEmail));
  EXPECT_TRUE(shown(offline->state()).startsWith(QStringLiteral("无法连接到服务器。")));
  EXPECT_FALSE(offline->state().busy);
}

// A second sign-in, registration or mail request while the first is in flight sends nothing:
// the first is held by the service, the second ends at once as skipped.
TEST_F(ControllerTest, OneLoginScreenRequestAtATime) {
  storeTestbedBaseUrl();
  createAccount(kEmail);
  auto controller = makeController();
  run(controller->start());
  // Delays the next POST to `path` by 800 ms, which leaves time to start other requests while it
  // is pending.
  const auto hold = [&](const char* path) {
    testbed.control(QStringLiteral("/testbed/faults"),
                    Json{{"method", "POST"}, {"path", path}, {"stall_ms", 800}});
  };

  hold("/v1/auth/request-password-reset");
  QCoro::Task<> first = controller->requestPasswordReset(kEmail);
  // Waits until the service has taken the request. Going on earlier could let the second call run
  // before the first is really in flight.
  ASSERT_TRUE(testbed.faultsUsedUp(5000));
  EXPECT_TRUE(controller->state().busy);
  run(controller->requestPasswordReset(kEmail));
  run(controller->requestVerification(kEmail));
  EXPECT_EQ(run(controller->login(testbed.baseUrl(), kEmail, password)), AccountOutcome::skipped);
  EXPECT_EQ(run(controller->registerAccount(testbed.baseUrl(), QStringLiteral("x@example.com"),
                                            password, password, std::nullopt)),
            RegisterOutcome::skipped);
  // A QCoro task can be moved but not copied, so the pending one is handed to run() to be
  // finished.
  run(std::move(first));
  EXPECT_FALSE(controller->state().busy);
  const auto outbox = testbed.call("GET", QStringLiteral("/testbed/outbox?to=") + kEmail);
  // Neither of the two mail requests returns an outcome here, so the outbox is the proof: one
  // message means that both the repeated reset and the verification request sent nothing.
  EXPECT_EQ(outbox.body["messages"].size(), 1u) << outbox.body.dump();

  hold("/v1/auth/login");
  QCoro::Task<AccountOutcome> signIn = controller->login(testbed.baseUrl(), kEmail, password);
  ASSERT_TRUE(testbed.faultsUsedUp(5000));
  EXPECT_EQ(run(controller->login(testbed.baseUrl(), kEmail, password)), AccountOutcome::skipped);
  // The skipped attempt must not disturb the pending login, which still ends with the account
  // loaded.
  EXPECT_EQ(run(std::move(signIn)), AccountOutcome::loaded);
  EXPECT_FALSE(controller->state().busy);
}

}  // namespace
}  // namespace nimbo::test
