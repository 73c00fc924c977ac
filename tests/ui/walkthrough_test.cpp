// The client end to end as a user meets it: the real screens over the real controller, the
// testbed service over HTTPS, the stand-in core as the local proxy, gsettings with its keyfile
// backend in a temporary folder, and for the TUN mode the real tunnel channel and
// nimbo_tunnel_service on a temporary socket and data folder. Signs in through the form,
// connects, changes node, routing mode and custom rules while connected, installs the tunnel
// service from its card and connects through it, visits every tab, marks a notification read,
// copies the referral code, revokes another device, switches the language and logs out, saving
// one screenshot per screen and dialog.
//
// systemctl and pkexec are the shell fakes of tests/tunnel: the real ones would register a
// system service or ask for a password on this machine.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTest>
#include <functional>

#include "controller/client_controller.h"
#include "core/native_tunnel_controller.h"
#include "core/sing_box_factory.h"
#include "quick_harness.h"
#include "real_client.h"
#include "support/task_runner.h"
#include "test_tunnel_service.h"
#include "tunnel/fake_system_tools.h"
#include "ui/client_backend.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace tt = nimbo::tunnel_test;

// Keeps the links the client opens instead of starting a browser.
class RecordingLauncher : public UrlLauncher {
 public:
  bool open(const QUrl& url) override {
    opened.append(url);
    return true;
  }
  QList<QUrl> opened;
};

QString proxyMode() {
  QProcess process;
  process.start(u"gsettings"_s, {u"get"_s, u"org.gnome.system.proxy"_s, u"mode"_s});
  process.waitForFinished(10000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class Walkthrough : public testing::Test, protected RealClientSetup {
 protected:
  void SetUp() override {
    if (corePath.isEmpty()) GTEST_SKIP() << "the stand-in core was not built";
    if (tt::ServiceProgram().empty() || tt::TunnelCtlProgram().empty()) {
      GTEST_SKIP() << "the tunnel service was not built";
    }
    if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) GTEST_SKIP() << "no gsettings";
    ASSERT_NO_FATAL_FAILURE(prepare());
    tunnel.setUp({.readinessRounds = 25});
    authToken = testbed.createActiveAccount(email, password);
  }

  std::unique_ptr<ClientController> makeController() {
    ClientControllerDeps deps = wire(&prompts, &launcher);
    deps.probeLimits = LatencyProbeLimits{12, 1, 500ms};
    return std::make_unique<ClientController>(std::move(deps));
  }

  // A second computer bound to the same account, which the user will revoke.
  QString bindOtherDevice() {
    const ApiClient api(testbed.baseUrl());
    const DeviceRegistration registration =
        run(api.registerDevice(u"device_other_laptop"_s, u"MacBook Air"_s, u"macos"_s, authToken));
    return registration.id;
  }

  void addNotifications() {
    const auto add = [&](Json body) {
      body["email"] = email.toStdString();
      EXPECT_EQ(testbed.control(u"/testbed/notifications"_s, body).status, 200);
    };
    add(Json{{"title", "香港节点维护"},
             {"body", "香港 BGP 线路今晚 23:00 至 23:30 维护，期间请切换其他线路。"},
             {"level", "warning"},
             {"action_label", "查看状态"},
             {"action_url", (testbed.baseUrl() + u"/status"_s).toStdString()}});
    add(Json{{"title", "新增东京线路"}, {"body", "东京 IPLC 专线已上线。"}, {"level", "success"}});
    add(Json{{"title", "可疑链接"},
             {"body", "链接不是网页地址，客户端不提供打开按钮。"},
             {"level", "critical"},
             {"action_url", "javascript:alert(1)"}});
  }

  PromptQueue prompts;
  RecordingLauncher launcher;
  QString authToken;
  const QString email = u"walk@nimbo.example"_s;
  const QString password = u"correct horse 1"_s;
  TestTunnelService tunnel;
};

TEST_F(Walkthrough, EveryScreenFromSignInToLogout) {
  ControllerScreens client(makeController(), &prompts);
  QuickHarness& ui = client.ui;
  ASSERT_TRUE(ui.loaded());
  auto& tools = tunnel.tools;
  const ClientState& state = client.state();
  const auto idle = [&] { return client.idle(); };
  const auto connected = [&] { return client.connected(); };
  const auto disconnected = [&] { return client.disconnected(); };
  int shots = 0;
  const auto shot = [&](const char* name) {
    const QString number = QString::number(++shots).rightJustified(2, u'0');
    EXPECT_TRUE(ui.saveScreenshot(u"walkthrough-"_s + number + u"-"_s + QString::fromLatin1(name)));
  };
  // Snack messages cover part of the page; screenshots of other screens wait them out.
  const auto snackGone = [&] {
    return QTest::qWaitFor([&] { return !ui.visible(u"snackbar"_s); }, 6000);
  };
  const auto pageTop = [&](const char* page) {
    QQuickItem* flick = ui.item(QString::fromLatin1(page) + u"Flickable"_s);
    if (flick) flick->setProperty("contentY", 0);
  };
  const auto chooseIn = [&](const QString& box, const QString& value) {
    ASSERT_TRUE(ui.click(box));
    ui.settle(150);
    ASSERT_TRUE(ui.click(box + u"_"_s + value));
    ui.settle(150);
  };

  ASSERT_NE(ui.item(u"loginScreen"_s), nullptr);
  ASSERT_TRUE(QTest::qWaitFor(idle, 10000));
  shot("login");

  // Sign in, with stray spaces around the address.
  const QString otherDevice = bindOtherDevice();
  ui.setText(u"emailField"_s, u"  "_s + email);
  ui.setText(u"passwordField"_s, password);
  ASSERT_TRUE(ui.click(u"submitButton"_s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && !state.nodes.isEmpty(); }, 30000))
      << client.message();
  ASSERT_NE(ui.item(u"dashboardScreen"_s), nullptr);
  shot("dashboard");

  // Connect in local proxy mode.
  ASSERT_TRUE(ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(QTest::qWaitFor(connected, 30000)) << client.message();
  EXPECT_EQ(proxyMode(), u"'manual'"_s);
  EXPECT_TRUE(QTest::qWaitFor(idle, 20000));
  shot("connected");

  // Another node by hand, then the global routing mode, both while connected.
  ASSERT_TRUE(ui.click(u"manualToggle"_s));
  ui.settle(300);  // the list is laid out in the background
  QString tag;
  for (const ProxyNode& node : state.nodes) {
    if (node.tag() != state.connection.activeNode) {
      tag = node.tag();
      break;
    }
  }
  ASSERT_TRUE(ui.reveal(u"nodeTile_"_s + tag));
  ASSERT_TRUE(ui.click(u"nodeTile_"_s + tag));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return connected() && idle() && state.connection.activeNode == tag; }, 30000))
      << client.message();
  shot("node-switched");
  ASSERT_TRUE(ui.click(u"routingChoice_global"_s));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return connected() && state.session->routingMode() == RoutingMode::global; }, 30000))
      << client.message();
  shot("routing-global");

  // Custom rules while connected: each change saves the list and restarts the connection.
  const auto rulesSettled = [&](qsizetype count) {
    return QTest::qWaitFor(
        [&] { return state.customRules.size() == count && connected() && idle(); }, 30000);
  };
  ASSERT_TRUE(ui.click(u"navSettings"_s));
  shot("settings");
  ASSERT_TRUE(ui.click(u"addRuleButton"_s));
  ui.settle(200);
  ASSERT_TRUE(ui.visible(u"ruleEditorSheet"_s));
  shot("rule-editor-add");
  ui.setText(u"ruleValueField"_s, u"open ai.com"_s);
  ASSERT_TRUE(ui.click(u"ruleSaveButton"_s));
  ui.settle(100);
  EXPECT_EQ(ui.text(u"ruleValueFieldError"_s), u"不能包含空格"_s);
  shot("rule-editor-invalid");
  EXPECT_TRUE(state.customRules.isEmpty());
  ui.setText(u"ruleValueField"_s, u"  openai.com "_s);
  ASSERT_TRUE(ui.click(u"ruleSaveButton"_s));
  ASSERT_TRUE(rulesSettled(1)) << client.message();
  const QString ruleId = state.customRules.front().id();
  EXPECT_EQ(state.customRules.front().value(), u"openai.com"_s);
  EXPECT_EQ(state.session->customRules(), state.customRules);
  shot("rule-added");

  ASSERT_TRUE(ui.click(u"ruleEdit_"_s + ruleId));
  ui.settle(200);
  chooseIn(u"ruleActionBox"_s, u"direct"_s);
  shot("rule-editor-edit");
  ASSERT_TRUE(ui.click(u"ruleSaveButton"_s));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !state.customRules.isEmpty() &&
               state.customRules.front().action() == CustomRuleAction::direct && connected() &&
               idle();
      },
      30000))
      << client.message();
  EXPECT_EQ(state.customRules.front().id(), ruleId);

  ASSERT_TRUE(ui.click(u"ruleSwitch_"_s + ruleId));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return !state.customRules.isEmpty() && !state.customRules.front().enabled() &&
               connected() && idle();
      },
      30000))
      << client.message();
  shot("rule-disabled");
  ASSERT_TRUE(ui.click(u"ruleDelete_"_s + ruleId));
  ASSERT_TRUE(rulesSettled(0)) << client.message();
  shot("rule-deleted");

  // TUN mode: disconnect, choose it, install the tunnel service from its card, connect.
  ASSERT_TRUE(ui.click(u"navConnect"_s));
  ASSERT_TRUE(ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(QTest::qWaitFor(disconnected, 20000)) << client.message();
  EXPECT_NE(proxyMode(), u"'manual'"_s);
  ASSERT_TRUE(ui.click(u"connectionModeChoice_native_tunnel"_s));
  ASSERT_NE(ui.item(u"tunnelCard"_s), nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.text(u"tunnelStatusText"_s) == u"未安装"_s; }, 10000))
      << ui.text(u"tunnelStatusText"_s).toStdString();
  ASSERT_TRUE(ui.reveal(u"tunnelCard"_s));
  shot("tun-not-installed");
  ASSERT_TRUE(ui.click(u"tunnelInstallButton"_s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.visible(u"snackbar"_s); }, 30000))
      << tools->serviceLog() << tools->pkexecCalls();
  EXPECT_EQ(ui.text(u"snackbarText"_s), u"TUN 服务插件已安装并启动。"_s) << tools->serviceLog();
  EXPECT_EQ(ui.text(u"tunnelStatusText"_s), u"运行中"_s);
  EXPECT_NE(tools->pkexecCalls().find("--install"), std::string::npos);
  shot("tun-installed");

  ASSERT_TRUE(ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(QTest::qWaitFor(connected, 40000)) << client.message() << tools->serviceLog();
  EXPECT_TRUE(QTest::qWaitFor(idle, 20000));
  EXPECT_TRUE(snackGone());
  EXPECT_EQ(ui.text(u"connectionMetricValue"_s), u"TUN"_s);
  shot("tun-connected");
  ASSERT_TRUE(ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(QTest::qWaitFor(disconnected, 20000)) << client.message();
  ASSERT_TRUE(ui.click(u"connectionModeChoice_local_proxy"_s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.find(u"tunnelCard"_s) == nullptr; }, 5000));

  // Notifications from the service: a hostile link refused, a web link opened, one marked read.
  addNotifications();
  ASSERT_TRUE(ui.click(u"refreshButton"_s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return idle() && state.notifications.size() >= 3; }, 30000))
      << client.message();
  ASSERT_TRUE(ui.click(u"navNotifications"_s));
  shot("notifications");
  QString warningId;
  QString successId;
  QString hostileId;
  for (const AppNotification& notification : state.notifications) {
    if (notification.level == u"warning"_s) warningId = notification.id;
    if (notification.level == u"success"_s) successId = notification.id;
    if (notification.level == u"critical"_s) hostileId = notification.id;
  }
  ASSERT_FALSE(warningId.isEmpty() || successId.isEmpty() || hostileId.isEmpty());
  // A link that is no web address is never offered, and never opened when asked for.
  EXPECT_FALSE(ui.visible(u"openAction_"_s + hostileId));
  ui.bridge().notifications()->openAction(hostileId);
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return state.notice == Notice{NoticeKind::notificationLinkInvalid}; }, 5000));
  EXPECT_TRUE(launcher.opened.isEmpty());
  // Opening the web link of an unread notification marks it read.
  ASSERT_TRUE(ui.click(u"openAction_"_s + warningId));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.unreadCount == 2; }, 20000)) << client.message();
  EXPECT_EQ(launcher.opened, QList<QUrl>{QUrl(testbed.baseUrl() + u"/status"_s)});
  ASSERT_TRUE(ui.click(u"markRead_"_s + successId));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.unreadCount == 1; }, 20000)) << client.message();
  EXPECT_EQ(state.notice, Notice{NoticeKind::notificationMarkedRead});
  EXPECT_FALSE(ui.visible(u"markRead_"_s + successId));
  shot("notification-read");

  // The account: copy the referral code, revoke the other computer.
  ASSERT_TRUE(ui.click(u"navAccount"_s));
  ASSERT_TRUE(state.referral.has_value());
  ASSERT_TRUE(ui.click(u"copyCodeButton"_s));
  ui.settle(100);
  EXPECT_EQ(ui.clipboard.copied, QStringList{state.referral->referralCode});
  EXPECT_EQ(ui.text(u"snackbarText"_s), u"邀请码已复制"_s);
  shot("account-code-copied");
  EXPECT_TRUE(snackGone());
  ASSERT_TRUE(ui.click(u"revokeButton_"_s + otherDevice));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.visible(u"promptDialog"_s); }, 5000));
  EXPECT_EQ(ui.text(u"promptText"_s), u"确定解绑 MacBook Air？"_s);
  shot("revoke-dialog");
  ASSERT_TRUE(ui.click(u"promptAccept"_s));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return idle() && state.notice == Notice{NoticeKind::deviceRevoked}; }, 20000))
      << client.message();
  EXPECT_FALSE(ui.visible(u"revokeButton_"_s + otherDevice));
  shot("device-revoked");

  // English, on every tab.
  ASSERT_TRUE(ui.click(u"navSettings"_s));
  ASSERT_TRUE(ui.click(u"settingsLanguageToggle_en-US"_s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return state.session->locale() == AppLocale::en; }, 5000));
  shot("settings-en");
  for (const char* tab : {"navConnect", "navAccount", "navNotifications"}) {
    ASSERT_TRUE(ui.click(QString::fromLatin1(tab)));
    const QByteArray page = QByteArray(tab).mid(3).toLower();
    pageTop(page.constData());
    if (QString::fromLatin1(tab) == u"navAccount"_s) {
      EXPECT_EQ(ui.text(u"billingBoxTitle"_s), u"Manage current plan"_s);
    }
    shot((page + "-en").constData());
  }

  // Log out: the login screen again, still in English.
  ASSERT_TRUE(ui.click(u"navAccount"_s));
  ASSERT_TRUE(ui.click(u"logoutButton"_s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.find(u"loginScreen"_s) != nullptr; }, 20000))
      << client.message();
  ASSERT_TRUE(QTest::qWaitFor(idle, 10000));
  EXPECT_FALSE(state.session->authToken().has_value());
  shot("logged-out-en");
}

}  // namespace
}  // namespace nimbo::test
