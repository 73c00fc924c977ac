/*
 * Drives a whole client controller against a test service through sign-in, restart, logout, plan
 * changes and failures, and checks the visible state, the stored preferences and the tunnel core.
 * The service is steered by control calls that set limits, roll tokens or inject faults before the
 * step under test. Races are made repeatable by stalling one request, waiting until the service
 * has taken it, acting meanwhile and then letting the reply arrive. The state is held by
 * reference, so later checks read it as it is at that moment; values to compare with are copied
 * out first.
 */
#include "controller/error_messages.h"
#include "controller_fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <array>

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
  // The id must reach the preferences on the first start, or the next start would make up a new
  // one and the service would see another device.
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
  // An assertion rather than an expectation, because front() on an empty list below would be
  // undefined.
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

// The first controller and the settings handle each live in a block of their own, so both are gone
// before the next controller reads the file. The login is stored by then, and the changed base URL
// leads nowhere.
TEST_F(ControllerTest, RestartWithStoredLoginButServiceDownShowsTheFailure) {
  { auto first = signedIn(QStringLiteral("off@example.com")); }
  {
    auto settings = prefs.open();
    settings->setValue(QStringLiteral("nimbo.baseUrl"), QStringLiteral("https://127.0.0.1:9"));
  }
  auto controller = makeController();
  // A failed load is not a logout: the outcome is failed, yet the stored token stays, and polling
  // does not begin.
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
  // Copied, not referenced, since the poll replaces the token in the same session.
  const QString before = *controller->state().session->authToken();
  testbed.control(QStringLiteral("/testbed/roll-token"), Json{{"email", "roll@example.com"}});
  run(controller->refreshAccountStatus());
  const QString after = *controller->state().session->authToken();
  EXPECT_NE(after, before);
  auto restarted = makeController();
  // Reading the stored session is enough to show that the new token was written. Keeping it just
  // in memory would pass the check above but lose the login at the next start.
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
  // A second client without a controller plays the other computer. It registers first, so with a
  // limit of 1 the controller's own registration is one too many.
  const QString token =
      run(direct.login(QStringLiteral("full@example.com"), password, {}, {})).token;
  const DeviceRegistration other =
      run(direct.registerDevice(QStringLiteral("device_other"), QStringLiteral("Nimbo other"),
                                QStringLiteral("linux"), token));

  auto controller = makeController();
  run(controller->start());
  // The login itself succeeds and the account loads, but no device token is given. That is why the
  // outcome is loadedUnbound and not failed.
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

  // Frees the single place (1 of 1 becomes 0 of 1), so that loading the account again can bind
  // this device without a new login.
  run(direct.revokeDevice(other.id, token));
  EXPECT_EQ(run(controller->bootstrapLoggedInSession()), AccountOutcome::loaded);
  EXPECT_TRUE(s.session->deviceToken().has_value());
  EXPECT_FALSE(s.nodes.isEmpty());
  EXPECT_FALSE(s.notice.has_value());
}

TEST_F(ControllerTest, ExpiredLoginAsksOnceAtATimeAndAgainAfterLater) {
  auto controller = signedIn(QStringLiteral("exp@example.com"));
  // One pointer is reported three times. The first report opens the dialog, the second arrives
  // while it is open and is dropped, and the third comes after an answer and asks again, which
  // makes two questions in total.
  const auto expired =
      std::make_exception_ptr(ApiException(401, QStringLiteral("session_expired")));
  // Keeps the question unanswered, so the second report arrives while the dialog is still open.
  prompts.hold = true;
  controller->reportError(expired);
  controller->reportError(expired);  // the dialog is already open
  EXPECT_EQ(prompts.asked.size(), 1);
  EXPECT_FALSE(controller->state().notice.has_value());  // not shown as a notice
  prompts.answers = {false};                             // "稍后"
  // The answer has to be in place before the hold is lifted. idle() then lets the pending question
  // finish; choosing "later" leaves the login as it was.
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
  // Connecting starts more work in the background, so the test settles before the check and once
  // more after it. Otherwise a late reload could mix with the plan change below.
  run(controller->toggleConnection());
  settle(*controller);
  ASSERT_EQ(s.connection.status, TunnelStatus::connected);
  settle(*controller);  // the background reload that follows a connect

  setPlan(QStringLiteral("plan@example.com"), "expired");
  // The stop count is compared with its earlier value because connecting and reloading may already
  // have stopped the core; just the growth caused by the lapsed plan matters.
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
  // The same poll call as before, now going from expired to active. The new notification in the
  // list proves that the full load ran, not just the status request.
  run(controller->refreshAccountStatus());
  EXPECT_EQ(s.account->state, QStringLiteral("active"));
  EXPECT_FALSE(s.nodes.isEmpty());
  EXPECT_TRUE(std::any_of(s.notifications.begin(), s.notifications.end(),
                          [](const AppNotification& n) { return n.title == "续费成功"; }));
}

TEST_F(ControllerTest, LogoutStopsTheCoreAndForgetsTheAccountButKeepsSettings) {
  auto controller = signedIn(QStringLiteral("bye@example.com"));
  // A setting that differs from the Chinese texts checked elsewhere, chosen so that the restart at
  // the end can show that logout kept it.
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
  // The ids of notifications already seen belong to the account, so they go with it, unlike the
  // language and the device id.
  EXPECT_TRUE(prefs.open()->value(QStringLiteral("nimbo.seenNotificationIds")).isNull());

  // A new controller has nothing in memory, so what it restores must come from the preferences
  // file.
  auto restarted = makeController();
  run(restarted->restoreSession());
  EXPECT_EQ(restarted->state().session->locale(), AppLocale::en);
  EXPECT_EQ(restarted->state().session->deviceId(), s.session->deviceId());
}

// Registering creates the account but does not sign in, as the address has to be activated first.
// The second attempt with the same address is refused by the service, and its notice replaces the
// first.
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
  // Three kinds of bad reply: an error status with valid JSON, an error status with an HTML page,
  // and a success status whose JSON is an array instead of an object. The last passes both the
  // status check and the parser, so it fails at a later step than the others.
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
    // Each fault meets a full account load. The busy and bootstrapping flags must be cleared on
    // the failing paths too, or the client would stay locked.
    run(controller->bootstrapLoggedInSession());
    EXPECT_FALSE(controller->state().busy) << fault.dump();
    EXPECT_FALSE(controller->state().bootstrapping);
  }
  EXPECT_TRUE(controller->state().notice.has_value());
}

// A logout that completes while a request of the signed-in session is held open by the service:
// the late reply changes nothing, and the next sign-in loads its account as usual.
struct LateReplyCase {
  // Used as the test's name, so it must be unique and limited to letters, digits and underscores.
  const char* name;
  // Method and path pick the request to hold. It must be one that the chosen operation really
  // sends, otherwise the wait for the fault to be taken runs out and the test stops.
  const char* method;
  const char* path;
  // The account poll instead of the sign-in's account load; the poll's reply carries a new token.
  bool poll;
};

void PrintTo(const LateReplyCase& c, std::ostream* os) { *os << c.name; }

// Sets the flag once the task has ended, so a test can ask whether an operation is still open
// without waiting for it. The task is taken by value and lives in the coroutine; the flag is a
// plain pointer and must outlive it.
QCoro::Task<> markDone(QCoro::Task<> task, bool* done) {
  co_await std::move(task);
  *done = true;
}

// Turns a task with a result into one without, so that a sign-in and a poll fit the same variable.
// The optional stays empty until the sign-in has ended.
QCoro::Task<> keepOutcome(QCoro::Task<AccountOutcome> task, std::optional<AccountOutcome>* kept) {
  *kept = co_await std::move(task);
}

// ControllerTest already brings in GoogleTest's base class, so the parameter comes from
// WithParamInterface; TestWithParam would add that base a second time.
class LateReplyTest : public ControllerTest, public testing::WithParamInterface<LateReplyCase> {};

TEST_P(LateReplyTest, ALogoutWinsOverARequestInFlight) {
  const LateReplyCase& param = GetParam();
  const QString email = QStringLiteral("late@example.com");
  std::unique_ptr<ClientController> controller;
  // The poll needs a finished sign-in, while the other cases hold a request of the sign-in itself.
  // Those get just an account and a started controller.
  if (param.poll) {
    controller = signedIn(email);
    testbed.control(QStringLiteral("/testbed/roll-token"), Json{{"email", email.toStdString()}});
  } else {
    createAccount(email);
    controller = makeController();
    run(controller->start());
  }
  // Set after the preparation above, so that its requests cannot use up the fault. The stall of
  // 1500 ms leaves time for the logout to run while the reply is outstanding.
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
    // QCoro tasks start running when they are called, so the login is already under way before its
    // outcome is wrapped.
    QCoro::Task<AccountOutcome> signIn = controller->login(testbed.baseUrl(), email, password);
    inFlight = keepOutcome(std::move(signIn), &signInOutcome);
  }
  auto request = markDone(std::move(inFlight), &finished);
  // The service holds the request once it has taken the fault.
  ASSERT_TRUE(testbed.faultsUsedUp(5000));
  // Proves that the request is still open. Without this check the logout might follow a finished
  // request, and the test would pass without any race.
  ASSERT_FALSE(finished);
  run(controller->logout());
  // Waiting for the late reply is the point of the test: the checks below must run after it has
  // been handled, not just after the logout. The limit of 10 s is well above the stall.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 10000));
  // The sign-in the logout overtook says so, rather than failed or loaded.
  if (!param.poll) {
    EXPECT_EQ(signInOutcome, AccountOutcome::skipped);
  }

  // The reply may carry a device token or a rolled login token. Neither may return to the session
  // or the preferences, and the dropped request must not leave a notice or restart the polls.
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

  // The same controller signs in again, which shows that discarding the old reply did not block
  // replies to the new login.
  run(controller->login(testbed.baseUrl(), email, password));
  EXPECT_TRUE(s.session->authToken().has_value());
  EXPECT_FALSE(s.nodes.isEmpty());
  EXPECT_FALSE(s.busy);
}

// Holds the sign-in at two different requests, the device registration and the referral, and then
// the poll. The last field has to match the path: true belongs to the status request sent by the
// poll.
INSTANTIATE_TEST_SUITE_P(
    HeldRequests, LateReplyTest,
    testing::Values(LateReplyCase{"DeviceBinding", "POST", "/v1/devices/register", false},
                    LateReplyCase{"Referral", "GET", "/v1/me/referral", false},
                    LateReplyCase{"AccountPoll", "GET", "/v1/me/status", true}),
    [](const testing::TestParamInfo<LateReplyCase>& info) { return std::string(info.param.name); });

// The preferences cannot be read at start (a folder stands where the file should be, which
// stops even root): the client does not wait on the start-up screen, it starts signed out,
// says why, and can still be signed in for as long as it runs.
TEST_F(ControllerTest, AnUnusablePreferencesFileStartsSignedOutAndSaysWhy) {
  // The same path serves as the controller's preferences file, as the folder to create and as the
  // path named in the notice, so all three must be this one value.
  const QString blocked = prefs.dir() + QStringLiteral("/taken.ini");
  ASSERT_TRUE(QDir(prefs.dir()).mkdir(QStringLiteral("taken.ini")));
  const QString email = QStringLiteral("blocked@example.com");
  createAccount(email);
  // The blocked path is handed in at construction, so the very first read already fails.
  auto controller = makeController(blocked);
  EXPECT_EQ(run(controller->start()), AccountOutcome::failed);
  const ClientState& s = controller->state();
  EXPECT_FALSE(s.busy);
  ASSERT_TRUE(s.session.has_value());
  EXPECT_FALSE(s.session->authToken().has_value());
  EXPECT_EQ(s.notice, (Notice{NoticeKind::preferencesNotSaved, {blocked}}));
  EXPECT_EQ(shown(s), QStringLiteral("设置未能保存到 ") + blocked +
                          QStringLiteral("，本次更改仅在客户端运行期间有效。"));
  EXPECT_EQ(shown(s, AppLocale::en), QStringLiteral("The settings could not be saved to ") +
                                         blocked +
                                         QStringLiteral("; this change lasts only while the client "
                                                        "runs."));

  // The login succeeds in memory although nothing can be written, and the store failure stays set
  // afterwards as a sign that this session will not survive a restart.
  EXPECT_EQ(run(controller->login(testbed.baseUrl(), email, password)), AccountOutcome::loaded);
  settle(*controller);
  EXPECT_TRUE(s.session->authToken().has_value());
  EXPECT_FALSE(s.nodes.isEmpty());
  EXPECT_FALSE(s.busy);
  EXPECT_TRUE(controller->sessionStoreFailure());
}

// Signing out and disconnecting finish what they can when a part fails, say what failed and
// never leave the client busy: a stop that fails, a preferences file that cannot be written.
TEST_F(ControllerTest, SigningOutFinishesWhateverFails) {
  const QString email = QStringLiteral("stuck@example.com");
  auto controller = signedIn(email);
  run(controller->toggleConnection());
  settle(*controller);
  const ClientState& s = controller->state();
  ASSERT_EQ(s.connection.status, TunnelStatus::connected);

  // A disconnect whose stop fails is shown as such, and the switch is usable again.
  core->stopFailure = QStringLiteral("the service did not answer");
  // The toggle acts as a disconnect here because the tunnel is up. It reports the failure, but the
  // state still goes to disconnected, so the next toggle is a connect and not another stop.
  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::failed);
  settle(*controller);
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  EXPECT_EQ(s.notice->kind, NoticeKind::tunnelServiceUnavailable);

  // A choice that cannot be stored is kept and shown, with the reason.
  ASSERT_TRUE(QFile::remove(prefs.path()));
  // A folder in place of the file makes the following writes fail.
  ASSERT_TRUE(QDir().mkdir(prefs.path()));
  run(controller->selectRoutingMode(RoutingMode::global));
  EXPECT_EQ(s.session->routingMode(), RoutingMode::global);
  EXPECT_EQ(s.notice, (Notice{NoticeKind::preferencesNotSaved, {prefs.path()}}));
  EXPECT_TRUE(controller->sessionStoreFailure());

  // Both obstacles, the failing stop and the blocked file, are still in place during this logout.
  run(controller->logout());
  EXPECT_FALSE(s.session->authToken().has_value());
  EXPECT_FALSE(s.account.has_value());
  EXPECT_FALSE(s.busy);
  EXPECT_FALSE(controller->pollsRunning());
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  // The login is gone from memory, but its removal could not be stored, so the notice names the
  // file.
  EXPECT_EQ(s.notice, (Notice{NoticeKind::preferencesNotSaved, {prefs.path()}}));

  // Once the file can be written again, the next store succeeds and the failure is gone.
  ASSERT_TRUE(QDir().rmdir(prefs.path()));
  core->stopFailure.reset();
  // Any setting would do: the choice is made to trigger a store. It writes the session as it is
  // now, signed out, so the file holds no login token.
  run(controller->selectLocale(AppLocale::en));
  EXPECT_FALSE(controller->sessionStoreFailure());
  EXPECT_TRUE(storedText("nimbo.authToken").isEmpty());
}

// A background operation held open by the service while the user makes a choice: what the
// operation brings back is merged into the session as it is when it ends, so the choice stays
// on screen, in the preferences file and in the running core.
enum class HeldOperation { accountLoad, accountPoll, revokeThisDevice };
// The order is tied to the name table in heldChoiceName, which is indexed by these values. A new
// choice needs a name at the same position and a case in both switches of the test.
enum class Choice { routing, node, rules, language, connectionMode };

// The account load and the revocation return different outcome types, while the held task has
// none. These overloads bring them to one type; the poll fits without them.
QCoro::Task<> ignoreResult(QCoro::Task<AccountOutcome> task) { co_await std::move(task); }
QCoro::Task<> ignoreResult(QCoro::Task<RevokeOutcome> task) { co_await std::move(task); }

// The parameter is a tuple because the cases are formed by combining two lists.
class ChoiceDuringRequestTest
    : public ControllerTest,
      public testing::WithParamInterface<std::tuple<HeldOperation, Choice>> {};

// Connects, holds one background operation, makes one choice meanwhile and lets the operation end.
// An operation that wrote back the session it had read at its start would undo the choice, and the
// checks would find the old value.
TEST_P(ChoiceDuringRequestTest, TheChoiceSurvivesWhatTheRequestBringsBack) {
  const auto [operation, choice] = GetParam();
  const QString email = QStringLiteral("choices@example.com");
  auto controller = signedIn(email);
  run(controller->toggleConnection());
  settle(*controller);
  const ClientState& s = controller->state();
  ASSERT_EQ(s.connection.status, TunnelStatus::connected);
  const QString tokenBefore = *s.session->authToken();
  // The status reply of the held operation carries a new sign-in token, which must be kept too.
  testbed.control(QStringLiteral("/testbed/roll-token"), Json{{"email", email.toStdString()}});

  const char* method = operation == HeldOperation::accountLoad   ? "POST"
                       : operation == HeldOperation::accountPoll ? "GET"
                                                                 : "POST";
  // The last path ends in a wildcard because the revoked device's record id is part of it and is
  // not known in advance.
  const char* path = operation == HeldOperation::accountLoad   ? "/v1/devices/register"
                     : operation == HeldOperation::accountPoll ? "/v1/me/status"
                                                               : "/v1/devices/*";
  testbed.control(QStringLiteral("/testbed/faults"),
                  Json{{"method", method}, {"path", path}, {"stall_ms", 1500}});
  QCoro::Task<> held;
  if (operation == HeldOperation::accountLoad) {
    held = ignoreResult(controller->bootstrapLoggedInSession());
  } else if (operation == HeldOperation::accountPoll) {
    held = controller->refreshAccountStatus();
  } else {
    // This computer is looked up by its device id in the account's list, since the revocation
    // takes the list entry. Revoking the own device is the case that takes away the binding and
    // the tunnel.
    const auto self =
        std::find_if(s.account->devices.begin(), s.account->devices.end(),
                     [&](const UserDevice& d) { return d.deviceId == s.session->deviceId(); });
    ASSERT_NE(self, s.account->devices.end());
    // Set before the call, so the confirmation is answered at once and the request goes out; an
    // open question would keep the fault from being used.
    prompts.answers = {true};
    held = ignoreResult(controller->revokeDevice(*self));
  }
  bool finished = false;
  auto watcher = markDone(std::move(held), &finished);
  ASSERT_TRUE(testbed.faultsUsedUp(5000));
  // The choice has to fall inside the stall, so an operation that has already ended makes the case
  // worthless.
  ASSERT_FALSE(finished);

  // Takes a node other than the selected one, so the choice is a real change: if the last node is
  // selected the first is taken, otherwise the last. The tag is copied, as the node list may be
  // replaced when the operation ends.
  const QString otherNode = s.nodes.back().tag() == s.session->selectedNodeTag()
                                ? s.nodes.front().tag()
                                : s.nodes.back().tag();
  // Declared ahead of the two switches because the first saves these rules and the second compares
  // with them. The domain is unusual enough to be searched for in the stored text and the core's
  // configuration.
  const QList<CustomRule> rules{CustomRule(QStringLiteral("r1"), CustomRuleType::domainSuffix,
                                           QStringLiteral("choice.example.org"),
                                           CustomRuleAction::direct)};
  switch (choice) {
    case Choice::routing:
      run(controller->selectRoutingMode(RoutingMode::global));
      break;
    case Choice::node:
      run(controller->selectNode(otherNode));
      break;
    case Choice::rules:
      run(controller->saveCustomRules(rules));
      break;
    case Choice::language:
      run(controller->selectLocale(AppLocale::en));
      break;
    case Choice::connectionMode:
      run(controller->selectConnectionMode(ConnectionMode::nativeTunnel));
      break;
  }
  // Up to here the choice was made against an unfinished operation. From here on its result has
  // been merged, and settling lets a restart of the core finish as well.
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 15000));
  settle(*controller);

  // What the operation brought.
  if (operation == HeldOperation::revokeThisDevice) {
    EXPECT_FALSE(s.session->deviceToken().has_value());
    EXPECT_TRUE(storedText("nimbo.deviceToken").isEmpty());
    EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  } else {
    EXPECT_TRUE(s.session->deviceToken().has_value());
    EXPECT_EQ(s.connection.status, TunnelStatus::connected);
  }
  // Checked for the revocation too: the rolled token must arrive no matter which operation was
  // held, and keeping the choice must not cost the new token.
  EXPECT_NE(s.session->authToken(), tokenBefore);
  // The choice, on screen, on disk and, while connected, in what the core was started with.
  const bool running = s.connection.status == TunnelStatus::connected;
  const QString detail = s.connection.detail.value_or(QString());
  switch (choice) {
    case Choice::routing:
      EXPECT_EQ(s.session->routingMode(), RoutingMode::global);
      EXPECT_EQ(storedText("nimbo.routingMode"), QStringLiteral("global"));
      if (running) {
        EXPECT_TRUE(detail.startsWith(QStringLiteral("全局模式"))) << detail.toStdString();
      }
      break;
    case Choice::node:
      EXPECT_EQ(s.session->selectedNodeTag(), otherNode);
      // Picking a node by hand also switches the selection to manual, otherwise automatic
      // selection could replace the node later.
      EXPECT_EQ(s.session->nodeSelectionMode(), NodeSelectionMode::manual);
      EXPECT_EQ(storedText("nimbo.selectedNodeTag"), otherNode);
      if (running) {
        EXPECT_EQ(s.connection.activeNode, otherNode);
      }
      break;
    case Choice::rules:
      EXPECT_EQ(s.session->customRules(), rules);
      // The rules appear twice in the state, in the session and in a list beside it, and the two
      // must not differ.
      EXPECT_EQ(s.customRules, rules);
      EXPECT_TRUE(storedText("nimbo.customRules").contains(QStringLiteral("choice.example.org")));
      if (running) {
        // The last configuration handed to the core is the one it runs with. Earlier entries may
        // date from before the choice, so finding the domain there would prove nothing.
        EXPECT_NE(core->configs.back().dump().find("choice.example.org"), std::string::npos);
      }
      break;
    case Choice::language:
      EXPECT_EQ(s.session->locale(), AppLocale::en);
      // Language is not part of the tunnel, so this case has no check of the running core.
      EXPECT_EQ(storedText("nimbo.locale"), value(AppLocale::en));
      break;
    case Choice::connectionMode:
      EXPECT_EQ(s.session->connectionMode(), ConnectionMode::nativeTunnel);
      EXPECT_EQ(storedText("nimbo.connectionMode"), QStringLiteral("native_tunnel"));
      if (running) {
        EXPECT_TRUE(detail.contains(QStringLiteral("TUN"))) << detail.toStdString();
      }
      break;
  }
  // A fresh start reads the same choice back.
  auto restarted = makeController();
  // A full start this time: it loads the account again after reading the preferences, and that
  // load must not overwrite the stored choices either.
  run(restarted->start());
  settle(*restarted);
  EXPECT_EQ(restarted->state().session->routingMode(), s.session->routingMode());
  EXPECT_EQ(restarted->state().session->customRules(), s.session->customRules());
  EXPECT_EQ(restarted->state().session->locale(), s.session->locale());
  EXPECT_EQ(restarted->state().session->connectionMode(), s.session->connectionMode());
}

// Builds the name from the two enum values used as indexes: accountPoll (1) and rules (2) give
// "AccountPollRules". at() throws on an index past the end, so an enum value without a name is
// noticed instead of reading beyond the array.
std::string heldChoiceName(const testing::TestParamInfo<std::tuple<HeldOperation, Choice>>& info) {
  static const std::array<const char*, 3> kOperations{"AccountLoad", "AccountPoll", "Revoke"};
  static const std::array<const char*, 5> kChoices{"Routing", "Node", "Rules", "Language", "Mode"};
  return std::string(kOperations.at(static_cast<std::size_t>(std::get<0>(info.param)))) +
         kChoices.at(static_cast<std::size_t>(std::get<1>(info.param)));
}

// Three operations times five choices make 15 cases.
INSTANTIATE_TEST_SUITE_P(
    HeldRequests, ChoiceDuringRequestTest,
    testing::Combine(testing::Values(HeldOperation::accountLoad, HeldOperation::accountPoll,
                                     HeldOperation::revokeThisDevice),
                     testing::Values(Choice::routing, Choice::node, Choice::rules, Choice::language,
                                     Choice::connectionMode)),
    heldChoiceName);

}  // namespace
}  // namespace nimbo::test
