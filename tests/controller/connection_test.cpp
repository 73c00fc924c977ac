#include <QTest>

#include "controller_fixture.h"
#include "text/app_text.h"

namespace nimbo::test {
namespace {

const QString kEmail = QStringLiteral("conn@example.com");

QString detailOf(const ClientController& c) { return c.state().connection.detail.value_or(""); }

TEST_F(ControllerTest, ConnectUsesTheBestNodeAndStoresIt) {
  auto controller = signedIn(kEmail);
  const ClientState& s = controller->state();
  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::connected);
  settle(*controller);
  ASSERT_EQ(s.connection.status, TunnelStatus::connected) << shown(s).toStdString();
  ASSERT_EQ(core->started.size(), 1);
  EXPECT_EQ(s.connection.activeNode, core->started.front());
  EXPECT_EQ(s.session->selectedNodeTag(), core->started.front());
  EXPECT_EQ(storedText("nimbo.selectedNodeTag"), core->started.front());
  EXPECT_EQ(detailOf(*controller), QStringLiteral("规则模式 · 本地代理模式"));
  // The configuration handed over was prepared for the node: the selector points at it.
  const Json& config = core->configs.back();
  EXPECT_EQ(config["route"]["final"], "proxy");

  run(controller->toggleConnection());
  settle(*controller);
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
}

TEST_F(ControllerTest, SmartModeFallsBackToTheNextNode) {
  auto controller = signedIn(kEmail);
  const QString preferred = *controller->state().session->selectedNodeTag();
  core->failingTags = {preferred};
  run(controller->toggleConnection());
  const ClientState& s = controller->state();
  ASSERT_EQ(s.connection.status, TunnelStatus::connected);
  ASSERT_EQ(core->started.size(), 1);
  EXPECT_NE(core->started.front(), preferred);
  EXPECT_EQ(s.session->selectedNodeTag(), core->started.front());
  EXPECT_GE(core->stops, 1);  // the failed candidate was stopped before the next one
}

// Smart mode goes on to the next node only when the failure may be the node's: the core ran
// with it and ended. A configuration the check refuses, a core program that cannot run or a
// missing tunnel service ends the attempts at the first node. Each attempt is shown.
TEST_F(ControllerTest, SmartModeTriesFurtherNodesOnlyForFailuresOfTheNode) {
  auto controller = signedIn(kEmail);
  const ClientState& s = controller->state();
  QStringList everyTag;
  for (const ProxyNode& node : s.nodes) everyTag.append(node.tag());
  ASSERT_GT(everyTag.size(), 2);
  QStringList shown;
  core->onStart = [&](const QString&) { shown.append(s.connection.detail.value_or(QString())); };
  core->failingTags = QSet<QString>(everyTag.begin(), everyTag.end());

  for (const char* code : {"sing_box_config_invalid", "sing_box_binary_not_found",
                           "windows_tunnel_service_unavailable", "commercial_tun_unavailable"}) {
    core->failureCode = QString::fromLatin1(code);
    core->configs.clear();
    shown.clear();
    EXPECT_NE(run(controller->toggleConnection()), ConnectOutcome::connected) << code;
    settle(*controller);
    EXPECT_EQ(core->configs.size(), 1) << code;
    EXPECT_EQ(s.connection.status, TunnelStatus::disconnected) << code;
  }

  core->failureCode = QStringLiteral("sing_box_start_failed");
  core->configs.clear();
  shown.clear();
  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::coreFailed);
  settle(*controller);
  EXPECT_EQ(core->configs.size(), everyTag.size());
  ASSERT_EQ(shown.size(), everyTag.size());
  const QString first = *s.session->selectedNodeTag();
  EXPECT_EQ(shown.front(),
            QStringLiteral("正在尝试节点 %1（第 1 个，共 %2 个）").arg(first).arg(everyTag.size()));
  EXPECT_TRUE(shown.back().contains(QStringLiteral("（第 %1 个，").arg(everyTag.size())))
      << shown.back().toStdString();
  EXPECT_EQ(AppText(AppLocale::en).message(shown.front()),
            QStringLiteral("Trying node %1 (1 of %2)").arg(first).arg(everyTag.size()));
}

// A core that ends on its own while its start is still being reported is not shown as
// connected: the start counts as failed, and the switch is usable again.
TEST_F(ControllerTest, ACoreThatDiesAtOnceIsNeverShownConnected) {
  auto controller = signedIn(kEmail);
  const QString chosen = controller->state().nodes.back().tag();
  run(controller->selectNode(chosen));
  core->endsDuringStart = true;
  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::coreFailed);
  settle(*controller);
  const ClientState& s = controller->state();
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  EXPECT_TRUE(shown(s).startsWith(QStringLiteral("sing-box core 启动失败：")))
      << shown(s).toStdString();

  core->endsDuringStart = false;
  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::connected);
  settle(*controller);
  EXPECT_EQ(s.connection.status, TunnelStatus::connected);
}

TEST_F(ControllerTest, ManualFailureTriesNoOtherNode) {
  auto controller = signedIn(kEmail);
  const QString chosen = controller->state().nodes.back().tag();
  run(controller->selectNode(chosen));
  EXPECT_EQ(controller->state().session->nodeSelectionMode(), NodeSelectionMode::manual);
  core->failingTags = {chosen};
  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::coreFailed);
  settle(*controller);
  const ClientState& s = controller->state();
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  EXPECT_TRUE(core->started.isEmpty());
  EXPECT_EQ(shown(s), QStringLiteral("sing-box core 启动失败：exit code 1"));
  EXPECT_EQ(shown(s, AppLocale::en),
            QStringLiteral("The sing-box core failed to start: exit code 1"));
  EXPECT_EQ(storedText("nimbo.selectedNodeTag"), chosen);  // the choice stays stored
}

TEST_F(ControllerTest, NoCandidateNodes) {
  auto controller = signedIn(kEmail);
  // Manual mode with nothing to choose from.
  testbed.control(QStringLiteral("/testbed/nodes"),
                  Json{{"email", kEmail.toStdString()}, {"nodes", Json::array()}});
  const SingBoxStartResult* none = nullptr;
  (void)none;
  try {
    run(controller->startTunnelWithFallback(Json::object(), {}, RoutingMode::rule, {},
                                            std::nullopt));
    ADD_FAILURE() << "expected no_candidate_nodes";
  } catch (const SingBoxCoreException& e) {
    EXPECT_EQ(e.code(), QStringLiteral("no_candidate_nodes"));
    EXPECT_FALSE(e.detail().has_value());
  }
}

TEST_F(ControllerTest, ChoicesAreStoredBeforeRestartsAndRestartsUseThem) {
  auto controller = signedIn(kEmail);
  const ClientState& s = controller->state();
  // While disconnected a choice is only stored.
  run(controller->selectRoutingMode(RoutingMode::global));
  EXPECT_TRUE(core->configs.isEmpty());
  EXPECT_EQ(storedText("nimbo.routingMode"), QStringLiteral("global"));

  run(controller->toggleConnection());
  settle(*controller);
  ASSERT_EQ(s.connection.status, TunnelStatus::connected);
  EXPECT_EQ(detailOf(*controller), QStringLiteral("全局模式 · 本地代理模式"));

  // Saving rules while connected restarts with them and names their number.
  const QList<CustomRule> rules{
      CustomRule(QStringLiteral("rule_a"), CustomRuleType::domainSuffix,
                 QStringLiteral("example.org"), CustomRuleAction::direct),
      CustomRule(QStringLiteral("rule_b"), CustomRuleType::domain, QStringLiteral("x.example"),
                 CustomRuleAction::block, false)};
  run(controller->saveCustomRules(rules));
  EXPECT_EQ(s.connection.status, TunnelStatus::connected);
  EXPECT_EQ(detailOf(*controller), QStringLiteral("全局模式 · 本地代理模式 · 2 条自定义规则"));
  EXPECT_EQ(s.customRules, rules);

  // A restart that fails still leaves the new choice stored.
  core->failingTags = {};
  for (const ProxyNode& node : s.nodes) core->failingTags.insert(node.tag());
  run(controller->selectRoutingMode(RoutingMode::rule));
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  EXPECT_EQ(storedText("nimbo.routingMode"), QStringLiteral("rule"));

  // The same mode again changes and stores nothing.
  const int configsBefore = static_cast<int>(core->configs.size());
  run(controller->selectRoutingMode(RoutingMode::rule));
  EXPECT_EQ(core->configs.size(), configsBefore);
}

TEST_F(ControllerTest, ModeChangeWhileConnectedRestartsWithTheNewController) {
  auto controller = signedIn(kEmail);
  run(controller->toggleConnection());
  settle(*controller);
  const int stopsBefore = core->stops;
  run(controller->selectConnectionMode(ConnectionMode::nativeTunnel));
  const ClientState& s = controller->state();
  EXPECT_GT(core->stops, stopsBefore);
  EXPECT_EQ(s.connection.status, TunnelStatus::connected);
  // The tunnel controller's label names what runs the tunnel on this platform.
#ifdef Q_OS_WIN
  EXPECT_EQ(detailOf(*controller), QStringLiteral("规则模式 · Windows Service TUN 模式"));
#else
  EXPECT_EQ(detailOf(*controller), QStringLiteral("规则模式 · systemd 隧道服务 TUN 模式"));
#endif
  EXPECT_EQ(storedText("nimbo.connectionMode"), QStringLiteral("native_tunnel"));
}

TEST_F(ControllerTest, SelectingANodeWhileConnectedRestartsOnlyThatNode) {
  auto controller = signedIn(kEmail);
  run(controller->toggleConnection());
  settle(*controller);
  const QString other = controller->state().nodes.at(1).tag();
  run(controller->selectNode(other));
  EXPECT_EQ(core->started.back(), other);
  EXPECT_EQ(controller->state().connection.activeNode, other);

  run(controller->selectSmartNode());
  EXPECT_EQ(controller->state().session->nodeSelectionMode(), NodeSelectionMode::smart);
  EXPECT_EQ(controller->state().connection.status, TunnelStatus::connected);
}

// A logout while a running connection is being restarted (another node, the smart choice, a
// routing change): the start that completes after it must not bring the connection back.
class RestartOvertakenByLogout : public ControllerTest,
                                 public testing::WithParamInterface<const char*> {};

TEST_P(RestartOvertakenByLogout, LeavesNoConnectionNorCore) {
  const std::string step = GetParam();
  auto controller = signedIn(kEmail);
  run(controller->toggleConnection());
  settle(*controller);
  ASSERT_EQ(controller->state().connection.status, TunnelStatus::connected);
  core->startDelay = std::chrono::milliseconds(400);
  const QString other = controller->state().nodes.at(1).tag();
  const qsizetype startsBefore = core->configs.size();
  QCoro::Task<> restart = step == "node"    ? controller->selectNode(other)
                          : step == "smart" ? controller->selectSmartNode()
                                            : controller->selectRoutingMode(RoutingMode::global);
  bool finished = false;
  auto watched = [](QCoro::Task<> task, bool* done) -> QCoro::Task<> {
    co_await std::move(task);
    *done = true;
  }(std::move(restart), &finished);
  // The logout comes while the core is starting.
  ASSERT_TRUE(QTest::qWaitFor([&] { return core->configs.size() > startsBefore; }, 5000));
  ASSERT_FALSE(finished);
  run(controller->logout());
  const int stopsAtLogout = core->stops;
  ASSERT_TRUE(QTest::qWaitFor([&] { return finished; }, 3000));
  settle(*controller);
  EXPECT_NE(controller->state().connection.status, TunnelStatus::connected);
  EXPECT_FALSE(controller->state().session->authToken().has_value());
  // The late start was stopped again.
  EXPECT_GT(core->stops, stopsAtLogout);
}

INSTANTIATE_TEST_SUITE_P(Steps, RestartOvertakenByLogout,
                         testing::Values("node", "smart", "routing"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

TEST_F(ControllerTest, ReconcileFollowsACoreRunningOutsideTheClient) {
  auto controller = signedIn(kEmail);
  core->nativeState = NativeTunnelState::connected;
  run(controller->reconcileTunnelStatus());
  EXPECT_EQ(controller->state().connection.detail, QStringLiteral("已由系统 VPN 开启"));
  core->nativeState = NativeTunnelState::disconnected;
  run(controller->refreshAfterResume());
  EXPECT_EQ(controller->state().connection.status, TunnelStatus::disconnected);
}

// A tunnel the system started, with no configuration downloaded (the plan lapsed): choosing a
// node stores the choice and restarts nothing, so the card keeps saying what runs.
TEST_F(ControllerTest, ChoosingANodeWithNothingToRestartClaimsNoSwitch) {
  createAccount(kEmail, "expired");
  auto controller = makeController();
  run(controller->start());
  run(controller->login(testbed.baseUrl(), kEmail, password));
  ASSERT_FALSE(controller->state().clientConfig.has_value());
  core->nativeState = NativeTunnelState::connected;
  run(controller->reconcileTunnelStatus());
  const ConnectionStateView before = controller->state().connection;
  ASSERT_EQ(before.status, TunnelStatus::connected);

  run(controller->selectNode(QStringLiteral("JP-01")));
  const ClientState& s = controller->state();
  EXPECT_EQ(s.connection, before);
  EXPECT_TRUE(core->configs.isEmpty());
  EXPECT_EQ(s.session->selectedNodeTag(), QStringLiteral("JP-01"));
  EXPECT_EQ(storedText("nimbo.selectedNodeTag"), QStringLiteral("JP-01"));
}

// A choice made while a restart is still connecting is stored and shown at once, and applied by
// one more restart once that one has settled: the core ends up running what the screen shows.
TEST_F(ControllerTest, AChoiceMadeWhileRestartingIsAppliedOnceTheRestartSettles) {
  auto controller = signedIn(kEmail);
  run(controller->toggleConnection());
  settle(*controller);
  const ClientState& s = controller->state();
  ASSERT_EQ(s.connection.status, TunnelStatus::connected);
  const QString other = s.nodes.back().tag() == s.connection.activeNode ? s.nodes.front().tag()
                                                                        : s.nodes.back().tag();
  const QList<CustomRule> rules{CustomRule(QStringLiteral("r1"), CustomRuleType::domain,
                                           QStringLiteral("late.example.org"),
                                           CustomRuleAction::proxy)};
  core->startDelay = std::chrono::milliseconds(300);
  QCoro::Task<> switching = controller->selectNode(other);
  // The restart begins once the choice is stored.
  ASSERT_TRUE(QTest::qWaitFor([&] { return s.connection.status == TunnelStatus::connecting; }));
  run(controller->selectRoutingMode(RoutingMode::global));
  run(controller->saveCustomRules(rules));
  EXPECT_EQ(s.session->routingMode(), RoutingMode::global);
  EXPECT_EQ(storedText("nimbo.routingMode"), QStringLiteral("global"));
  run(std::move(switching));
  settle(*controller);

  ASSERT_EQ(s.connection.status, TunnelStatus::connected);
  EXPECT_EQ(s.connection.activeNode, other);
  EXPECT_EQ(detailOf(*controller), QStringLiteral("全局模式 · 本地代理模式"));
  const std::string running = core->configs.back().dump();
  EXPECT_NE(running.find("late.example.org"), std::string::npos);
  EXPECT_EQ(core->started.back(), other);
}

// The connect that finds the login expired ends as a disconnection, whatever the dialog is
// answered: the switch is usable again after "later".
TEST_F(ControllerTest, AnExpiredLoginDuringAConnectEndsTheConnectingView) {
  createAccount(kEmail);
  auto controller = makeController();
  run(controller->start());
  // The configuration does not come with the sign-in, so the connect asks for it.
  const Json unavailable = {
      {"method", "GET"}, {"path", "/v1/config/sing-box"}, {"status", 500}, {"body", "{}"}};
  testbed.control(QStringLiteral("/testbed/faults"), unavailable);
  run(controller->login(testbed.baseUrl(), kEmail, password));
  ASSERT_FALSE(controller->state().clientConfig.has_value());

  const Json expired = {{"method", "GET"},
                        {"path", "/v1/config/sing-box"},
                        {"status", 401},
                        {"body", R"({"error": "session_expired"})"}};
  testbed.control(QStringLiteral("/testbed/faults"), expired);
  prompts.answers = {false};
  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::sessionExpired);
  settle(*controller);
  const ClientState& s = controller->state();
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  EXPECT_EQ(prompts.asked.size(), 1);
  EXPECT_TRUE(core->started.isEmpty());
  EXPECT_TRUE(s.session->authToken().has_value());  // "later" keeps the login

  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::connected);
  settle(*controller);
  EXPECT_EQ(s.connection.status, TunnelStatus::connected);
}

// A core that ends on its own while connected takes the shown connection with it at once.
TEST_F(ControllerTest, ACoreEndingOnItsOwnShowsTheDisconnection) {
  auto controller = signedIn(kEmail);
  run(controller->toggleConnection());
  settle(*controller);
  ASSERT_EQ(controller->state().connection.status, TunnelStatus::connected);
  core->nativeState = NativeTunnelState::disconnected;
  Q_EMIT controller->coreController().coreEnded();
  settle(*controller);
  EXPECT_EQ(controller->state().connection.status, TunnelStatus::disconnected);
}

TEST_F(ControllerTest, TheSystemProxyWarningOutlivesTheReloadAfterConnectingUntilDisconnect) {
  auto controller = signedIn(kEmail);
  const QString warning = QStringLiteral("sing-box 已启动，但系统代理未能自动打开：no desktop");
  core->warning = warning;
  run(controller->toggleConnection());
  settle(*controller);  // the account reload that follows a connect has finished
  const ClientState& s = controller->state();
  ASSERT_EQ(s.connection.status, TunnelStatus::connected);
  EXPECT_FALSE(s.busy);
  EXPECT_EQ(shown(s), warning);
  EXPECT_EQ(shown(s, AppLocale::en),
            QStringLiteral("sing-box started, but the system proxy could not be switched on: "
                           "no desktop"));

  EXPECT_EQ(run(controller->toggleConnection()), ConnectOutcome::disconnected);
  EXPECT_EQ(s.connection.status, TunnelStatus::disconnected);
  EXPECT_FALSE(s.notice.has_value());
}

TEST_F(ControllerTest, DisconnectingWorksAfterTheDeviceBindingWasDropped) {
  auto controller = signedIn(kEmail);
  run(controller->toggleConnection());
  settle(*controller);
  ASSERT_EQ(controller->state().connection.status, TunnelStatus::connected);
  // A background refresh finds the plan's device limit reached.
  const auto reply = testbed.control(QStringLiteral("/testbed/faults"),
                                     Json{{"method", "POST"},
                                          {"path", "/v1/devices/register"},
                                          {"status", 403},
                                          {"body", R"({"error":"device_limited"})"}});
  ASSERT_EQ(reply.status, 200) << reply.body.dump();
  run(controller->bootstrapLoggedInSession());
  ASSERT_FALSE(controller->state().session->deviceToken().has_value());
  ASSERT_EQ(controller->state().connection.status, TunnelStatus::connected);

  const int stopsBefore = core->stops;
  run(controller->toggleConnection());
  EXPECT_EQ(controller->state().connection.status, TunnelStatus::disconnected);
  EXPECT_GT(core->stops, stopsBefore);
}

}  // namespace
}  // namespace nimbo::test
