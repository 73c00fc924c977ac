#include "controller/error_messages.h"
#include "controller_fixture.h"

#include <QTest>

namespace nimbo::test {
namespace {

TEST_F(ControllerTest, FirstStartStoresADeviceIdAndShowsTheLoginState) {
  auto controller = makeController();
  EXPECT_TRUE(controller->state().busy);  // the splash until the session is loaded
  run(controller->start());
  const ClientState& s = controller->state();
  ASSERT_TRUE(s.session.has_value());
  EXPECT_FALSE(s.session->authToken().has_value());
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(controller->apiClient().has_value());
  EXPECT_TRUE(s.session->deviceId().startsWith(QStringLiteral("device_")));
  EXPECT_EQ(storedText("nimbo.deviceId"), s.session->deviceId());
  EXPECT_FALSE(controller->pollsRunning());
}

TEST_F(ControllerTest, SignInBindsTheDeviceAndLoadsEverything) {
  auto controller = signedIn(QStringLiteral("ann@example.com"));
  const ClientState& s = controller->state();
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.notice.has_value()) << shown(s).toStdString();
  ASSERT_TRUE(s.account.has_value());
  EXPECT_EQ(s.account->state, QStringLiteral("active"));
  EXPECT_TRUE(s.session->deviceToken().has_value());
  EXPECT_TRUE(s.session->deviceRecordId().has_value());
  EXPECT_TRUE(s.clientConfig.has_value());
  ASSERT_GE(s.nodes.size(), 10);
  // Measured and in standard order: reachable nodes come before refused ones.
  EXPECT_GT(s.nodes.front().effectiveLatencyMs().value_or(-1), 0);
  EXPECT_TRUE(s.session->selectedNodeTag().has_value());
  EXPECT_TRUE(s.referral.has_value());
  EXPECT_TRUE(controller->pollsRunning());
  // The stored tokens are sealed, never the token itself.
  EXPECT_NE(storedText("nimbo.authToken"), *s.session->authToken());
  EXPECT_TRUE(storedText("nimbo.authToken").startsWith(QStringLiteral("nimbo-protected:")));
  // Notifications present at sign-in never pop up.
  EXPECT_TRUE(notifier->shown.isEmpty());
}

TEST_F(ControllerTest, RestartWithStoredLoginButServiceDownShowsTheFailure) {
  { auto first = signedIn(QStringLiteral("off@example.com")); }
  {
    auto settings = prefs.open();
    settings->setValue(QStringLiteral("nimbo.baseUrl"), QStringLiteral("https://127.0.0.1:9"));
  }
  auto controller = makeController();
  EXPECT_EQ(run(controller->start()), AccountOutcome::failed);
  const ClientState& s = controller->state();
  EXPECT_TRUE(s.session->authToken().has_value());  // the dashboard stays
  ASSERT_TRUE(s.notice.has_value());
  EXPECT_EQ(s.notice->kind, NoticeKind::serverUnreachable);
  EXPECT_TRUE(shown(s).startsWith(QStringLiteral("无法连接到服务器。")));
  EXPECT_TRUE(
      shown(s, AppLocale::en).startsWith(QStringLiteral("Could not connect to the server.")));
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(controller->pollsRunning());
}

TEST_F(ControllerTest, RolledTokenIsUsedAndStored) {
  auto controller = signedIn(QStringLiteral("roll@example.com"));
  const QString before = *controller->state().session->authToken();
  testbed.control(QStringLiteral("/testbed/roll-token"), Json{{"email", "roll@example.com"}});
  run(controller->refreshAccountStatus());
  const QString after = *controller->state().session->authToken();
  EXPECT_NE(after, before);
  auto restarted = makeController();
  run(restarted->restoreSession());
  EXPECT_EQ(restarted->state().session->authToken(), after);
  EXPECT_FALSE(restarted->state().notice.has_value());
}

TEST_F(ControllerTest, DeviceLimitDropsTheBindingUntilAnotherDeviceIsRevoked) {
  createAccount(QStringLiteral("full@example.com"));
  testbed.control(QStringLiteral("/testbed/device-limit"),
                  Json{{"email", "full@example.com"}, {"device_limit", 1}});
  // Another computer holds the only place.
  ApiClient direct(testbed.baseUrl());
  const QString token =
      run(direct.login(QStringLiteral("full@example.com"), password, {}, {})).token;
  const DeviceRegistration other =
      run(direct.registerDevice(QStringLiteral("device_other"), QStringLiteral("Nimbo other"),
                                QStringLiteral("linux"), token));

  auto controller = makeController();
  run(controller->start());
  EXPECT_EQ(run(controller->login(testbed.baseUrl(), QStringLiteral("full@example.com"), password)),
            AccountOutcome::loadedUnbound);
  const ClientState& s = controller->state();
  EXPECT_EQ(shown(s),
            QStringLiteral("设备数量已达到套餐上限。请在账号页解绑旧设备后点击刷新重新绑定本机。"));
  EXPECT_FALSE(s.session->deviceToken().has_value());
  EXPECT_TRUE(s.nodes.isEmpty());
  EXPECT_TRUE(storedText("nimbo.deviceToken").isEmpty());
  // Without a binding nothing happens.
  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::notBound);
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);

  run(direct.revokeDevice(other.id, token));
  EXPECT_EQ(run(controller->bootstrapLoggedInSession()), AccountOutcome::loaded);
  EXPECT_TRUE(s.session->deviceToken().has_value());
  EXPECT_FALSE(s.nodes.isEmpty());
  EXPECT_FALSE(s.notice.has_value());
}

TEST_F(ControllerTest, ExpiredLoginAsksOnceAtATimeAndAgainAfterLater) {
  auto controller = signedIn(QStringLiteral("exp@example.com"));
  const auto expired =
      std::make_exception_ptr(ApiException(401, QStringLiteral("session_expired")));
  prompts.hold = true;
  controller->reportError(expired);
  controller->reportError(expired);  // the dialog is already open
  EXPECT_EQ(prompts.asked.size(), 1);
  EXPECT_FALSE(controller->state().notice.has_value());  // not shown as a notice
  prompts.answers = {false};                             // "稍后"
  prompts.hold = false;
  run(controller->idle());
  EXPECT_TRUE(controller->state().session->authToken().has_value());

  prompts.answers = {true};  // "退出登录"
  controller->reportError(expired);
  run(controller->idle());
  EXPECT_EQ(prompts.asked.size(), 2);
  EXPECT_EQ(worded(prompts.asked.back()).title, QStringLiteral("登录已过期"));
  EXPECT_EQ(worded(prompts.asked.back(), AppLocale::en).acceptLabel, QStringLiteral("Log out"));
  EXPECT_FALSE(controller->state().session->authToken().has_value());
}

TEST_F(ControllerTest, RenewedPlanReloadsNodesAndLapsedPlanStopsTheConnection) {
  auto controller = signedIn(QStringLiteral("plan@example.com"));
  const ClientState& s = controller->state();
  run(controller->toggleConnection());
  settle(*controller);
  ASSERT_EQ(s.connection.status, TunnelStatus::connected);
  settle(*controller);  // the background reload that follows a connect

  setPlan(QStringLiteral("plan@example.com"), "expired");
  const int stopsBefore = core->stops;
  run(controller->refreshAccountStatus());
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  EXPECT_GT(core->stops, stopsBefore);
  EXPECT_EQ(s.account->state, QStringLiteral("expired"));

  // Renewing during a poll runs the full load again (it also fetches the notifications, which
  // the status poll alone does not).
  testbed.control(QStringLiteral("/testbed/notifications"),
                  Json{{"email", "plan@example.com"}, {"title", "续费成功"}});
  setPlan(QStringLiteral("plan@example.com"), "active");
  run(controller->refreshAccountStatus());
  EXPECT_EQ(s.account->state, QStringLiteral("active"));
  EXPECT_FALSE(s.nodes.isEmpty());
  EXPECT_TRUE(std::any_of(s.notifications.begin(), s.notifications.end(),
                          [](const AppNotification& n) { return n.title == "续费成功"; }));
}

TEST_F(ControllerTest, LogoutStopsTheCoreAndForgetsTheAccountButKeepsSettings) {
  auto controller = signedIn(QStringLiteral("bye@example.com"));
  run(controller->selectLocale(AppLocale::en));
  run(controller->toggleConnection());
  settle(*controller);
  const int stopsBefore = core->stops;
  run(controller->logout());
  const ClientState& s = controller->state();
  EXPECT_GT(core->stops, stopsBefore);
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  EXPECT_FALSE(s.session->authToken().has_value());
  EXPECT_FALSE(s.account.has_value());
  EXPECT_TRUE(s.nodes.isEmpty());
  EXPECT_FALSE(controller->pollsRunning());
  EXPECT_TRUE(storedText("nimbo.authToken").isEmpty());
  EXPECT_TRUE(prefs.open()->value(QStringLiteral("nimbo.seenNotificationIds")).isNull());

  auto restarted = makeController();
  run(restarted->restoreSession());
  EXPECT_EQ(restarted->state().session->locale(), AppLocale::en);
  EXPECT_EQ(restarted->state().session->deviceId(), s.session->deviceId());
}

TEST_F(ControllerTest, RegisterShowsTheActivationNotice) {
  auto controller = makeController();
  EXPECT_EQ(run(controller->start()), AccountOutcome::notSignedIn);
  EXPECT_EQ(run(controller->registerAccount(testbed.baseUrl(), QStringLiteral("new@example.com"),
                                            password, password, std::nullopt)),
            RegisterOutcome::created);
  const ClientState& s = controller->state();
  ASSERT_TRUE(s.notice.has_value());
  EXPECT_TRUE(shown(s, AppLocale::en).startsWith(QStringLiteral("Account created!")));
  EXPECT_TRUE(shown(s).contains(QStringLiteral("new@example.com")));
  EXPECT_FALSE(s.session->authToken().has_value());
  EXPECT_EQ(run(controller->registerAccount(testbed.baseUrl(), QStringLiteral("new@example.com"),
                                            password, password, std::nullopt)),
            RegisterOutcome::failed);
  EXPECT_EQ(shown(s), QStringLiteral("注册失败，请检查邮箱是否已被使用，或稍后重试。"));
  EXPECT_FALSE(controller->state().busy);
}

TEST_F(ControllerTest, ServiceFailuresNeverLeaveBusyStuck) {
  auto controller = signedIn(QStringLiteral("faults@example.com"));
  for (const Json& fault :
       {Json{{"method", "GET"}, {"path", "/v1/me/status"}, {"status", 500}, {"body", "{}"}},
        Json{{"method", "GET"},
             {"path", "/v1/me/status"},
             {"status", 502},
             {"body", "<html>bad gateway</html>"},
             {"content_type", "text/html"}},
        Json{{"method", "POST"},
             {"path", "/v1/devices/register"},
             {"status", 200},
             {"body", "[1,2,3]"}}}) {
    testbed.control(QStringLiteral("/testbed/faults"), fault);
    run(controller->bootstrapLoggedInSession());
    EXPECT_FALSE(controller->state().busy) << fault.dump();
    EXPECT_FALSE(controller->state().bootstrapping);
  }
  EXPECT_TRUE(controller->state().notice.has_value());
}

// A logout that completes while a request of the signed-in session is held open by the service:
// the late reply changes nothing, and the next sign-in loads its account as usual.
struct LateReplyCase {
  const char* name;
  const char* method;
  const char* path;
  // The account poll instead of the sign-in's account load; the poll's reply carries a new token.
  bool poll;
};

void PrintTo(const LateReplyCase& c, std::ostream* os) { *os << c.name; }

QCoro::Task<> markDone(QCoro::Task<> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

QCoro::Task<> keepOutcome(QCoro::Task<AccountOutcome> task, std::optional<AccountOutcome>* kept) {
  *kept = co_await std::move(task);
}

class LateReplyTest : public ControllerTest, public testing::WithParamInterface<LateReplyCase> {};

TEST_P(LateReplyTest, ALogoutWinsOverARequestInFlight) {
  const LateReplyCase& param = GetParam();
  const QString email = QStringLiteral("late@example.com");
  std::unique_ptr<ClientController> controller;
  if (param.poll) {
    controller = signedIn(email);
    testbed.control(QStringLiteral("/testbed/roll-token"), Json{{"email", email.toStdString()}});
  } else {
    createAccount(email);
    controller = makeController();
    run(controller->start());
  }
  const auto reply =
      testbed.control(QStringLiteral("/testbed/faults"),
                      Json{{"method", param.method}, {"path", param.path}, {"stall_ms", 1500}});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();

  bool finished = false;
  std::optional<AccountOutcome> signInOutcome;
  QCoro::Task<> inFlight;
  if (param.poll) {
    inFlight = controller->refreshAccountStatus();
  } else {
    QCoro::Task<AccountOutcome> signIn = controller->login(testbed.baseUrl(), email, password);
    inFlight = keepOutcome(std::move(signIn), &signInOutcome);
  }
  auto request = markDone(std::move(inFlight), &finished);
  // The service holds the request once it has taken the fault.
  ASSERT_TRUE(testbed.faultsUsedUp(5000));
  ASSERT_FALSE(finished);
  run(controller->logout());
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
  // The sign-in the logout overtook says so, rather than failed or loaded.
  if (!param.poll) {
    EXPECT_EQ(signInOutcome, AccountOutcome::skipped);
  }

  const ClientState& s = controller->state();
  EXPECT_FALSE(s.session->authToken().has_value());
  EXPECT_FALSE(s.session->deviceToken().has_value());
  EXPECT_FALSE(s.account.has_value());
  EXPECT_TRUE(s.nodes.isEmpty());
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(s.notice.has_value());
  EXPECT_FALSE(controller->pollsRunning());
  EXPECT_TRUE(storedText("nimbo.authToken").isEmpty());
  EXPECT_TRUE(storedText("nimbo.deviceToken").isEmpty());

  run(controller->login(testbed.baseUrl(), email, password));
  EXPECT_TRUE(s.session->authToken().has_value());
  EXPECT_FALSE(s.nodes.isEmpty());
  EXPECT_FALSE(s.busy);
}

INSTANTIATE_TEST_SUITE_P(
    HeldRequests, LateReplyTest,
    testing::Values(LateReplyCase{"DeviceBinding", "POST", "/v1/devices/register", false},
                    LateReplyCase{"Referral", "GET", "/v1/me/referral", false},
                    LateReplyCase{"AccountPoll", "GET", "/v1/me/status", true}),
    [](const testing::TestParamInfo<LateReplyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbo::test
