// The TUN controller and the tunnel service card's operations, against a scripted channel. The
// real runner only produces some of the answer shapes the client must read (a warning, a missing
// mode label, error details without a message), so this fake stands in for it; the real path is
// covered by link_tunnel_channel_test.cpp.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>

#include "core/native_tunnel_controller.h"
#include "core/sing_box_core_exception.h"
#include "support/task_runner.h"

namespace nimbo {

// Runs the TUN controller and the service card's functions against a channel that replays queued
// answers and records each call, then compares what they return, throw and log. A test queues its
// answers first, in the order the calls will consume them, and test::run drives each returned task
// to its result. The fixture's test and controller share one channel, so the recorded calls can be
// inspected afterwards. The card functions either take a channel by reference or use the
// registered one, which outlives a test and therefore has to be cleared again.
inline void PrintTo(const QString& text, std::ostream* out) { *out << text.toStdString(); }

namespace {

using namespace Qt::Literals::StringLiterals;

// The label expected in a start result when the answer carries no modeLabel.
const QString kModeLabel = u"Windows Service TUN 模式"_s;
const QString kNotRegistered = u"Windows TUN service 尚未安装或未随包注册。"_s;

// Answers are consumed front first, one per call. Once the queue is empty every further call
// succeeds with a null value, so a test that queues too few answers sees a success, not an error.
class ScriptedChannel : public TunnelChannel {
 public:
  struct Call {
    QString method;
    Json argument;
  };

  // The call is recorded before anything can fail, so even a throwing call shows up in `calls`. As
  // this is a coroutine, the exception is held in the task and surfaces where the task is awaited.
  QCoro::Task<TunnelCallResult> call(QString method, Json argument) override {
    calls.push_back({method, argument});
    if (throwNext) throw std::runtime_error("channel broke");
    if (answers.empty()) co_return TunnelCallResult::successWith(nullptr);
    TunnelCallResult next = answers.front();
    answers.pop_front();
    co_return next;
  }

  std::deque<TunnelCallResult> answers;
  std::vector<Call> calls;
  // Stays set until a test clears it: one assignment makes every later call throw.
  bool throwNext = false;
};

// Five outbounds but two nodes, hk-1 and jp-2: the selector, the direct outbound and the socks
// entry without a tag do not count. This is where the 2 in the expected start results comes from.
const Json kClientConfig = Json::parse(R"({
  "outbounds": [{"type": "selector", "tag": "select"}, {"type": "socks", "tag": "hk-1"},
                {"type": "socks"}, {"type": "http", "tag": "jp-2"},
                {"type": "direct", "tag": "direct"}],
  "route": {"rules": []}
})");

class NativeTunnelControllerTest : public testing::Test {
 protected:
  // Must be declared before the controller, whose initialiser uses it; members are initialised in
  // declaration order.
  std::shared_ptr<ScriptedChannel> channel = std::make_shared<ScriptedChannel>();
  DesktopNativeTunnelSingBoxController controller{channel};

  void answer(TunnelCallResult result) { channel->answers.push_back(std::move(result)); }
};

TEST_F(NativeTunnelControllerTest, StartSendsTheTunnelConfigurationAndReadsTheAnswer) {
  answer(TunnelCallResult::successWith(
      Json::parse(R"({"activeNode":"jp-2","modeLabel":"Label","warning":"slow start"})")));

  const SingBoxStartResult result = test::run(controller.start(kClientConfig, u"jp-2"_s));

  // A fatal assertion, because indexing calls[0] on an empty vector would be undefined behaviour.
  ASSERT_EQ(channel->calls.size(), 1u);
  EXPECT_EQ(channel->calls[0].method, u"startTunnel"_s);
  const Json& argument = channel->calls[0].argument;
  // The configuration travels as JSON text, not as a nested object, hence the comparison with
  // dump().
  EXPECT_EQ(argument["config"], buildDesktopTunnelConfig(kClientConfig).dump());
  EXPECT_EQ(argument["selectedNodeTag"], "jp-2");
  // The outbound without a tag is not a node the user can see or pick.
  EXPECT_EQ(result, (SingBoxStartResult{u"jp-2"_s, 2, u"Label"_s, u"slow start"_s}));
  // A warning is both returned in the result and written to the log.
  EXPECT_EQ(controller.recentLogs(), u"slow start"_s);
}

// The three answers give no usable warning in different ways: a null one, no object at all, and an
// empty string.
TEST_F(NativeTunnelControllerTest, StartFillsWhatTheAnswerLacks) {
  answer(TunnelCallResult::successWith(Json::parse(R"({"warning":null})")));
  answer(TunnelCallResult::successWith(nullptr));
  answer(TunnelCallResult::successWith(Json::parse(R"({"warning":""})")));

  // An unknown tag falls back to the first node, and that is the active node.
  const SingBoxStartResult first = test::run(controller.start(kClientConfig, u"gone"_s));
  EXPECT_EQ(channel->calls[0].argument["selectedNodeTag"], "hk-1");
  EXPECT_EQ(first, (SingBoxStartResult{u"hk-1"_s, 2, kModeLabel, std::nullopt}));

  // With no outbounds there is no first node to fall back to, so the tag becomes "direct" and the
  // node count is 0.
  const SingBoxStartResult second = test::run(controller.start(Json::object(), u"x"_s));
  EXPECT_EQ(channel->calls[1].argument["selectedNodeTag"], "direct");
  EXPECT_EQ(second, (SingBoxStartResult{u"direct"_s, 0, kModeLabel, std::nullopt}));

  const SingBoxStartResult third = test::run(controller.start(kClientConfig, u"hk-1"_s));
  EXPECT_EQ(third.warning, std::nullopt);
  // The text shown for an empty log: none of the three starts wrote a line.
  EXPECT_EQ(controller.recentLogs(), u"暂无桌面 TUN 日志。"_s);
}

// A null channel and a channel that answers "missing" must look the same to the caller.
TEST_F(NativeTunnelControllerTest, RunnerWithoutTheChannel) {
  DesktopNativeTunnelSingBoxController noChannel(nullptr);
  // One answer each for start, stop and diagnose of the fixture's controller; noChannel has no
  // channel and takes none of them.
  answer(TunnelCallResult::missing());
  answer(TunnelCallResult::missing());
  answer(TunnelCallResult::missing());

  for (DesktopNativeTunnelSingBoxController* subject : {&noChannel, &controller}) {
    try {
      test::run(subject->start(kClientConfig, u"hk-1"_s));
      // Without this, a start that returned normally would skip the catch block and its checks
      // unnoticed.
      ADD_FAILURE() << "start succeeded";
    } catch (const SingBoxCoreException& error) {
      EXPECT_EQ(error.code(), u"commercial_tun_unavailable"_s);
      EXPECT_EQ(error.detail(), kNotRegistered);
    }
    EXPECT_EQ(subject->recentLogs(), kNotRegistered);
    // Stopping without a channel must not throw; an exception here would escape and fail the test.
    test::run(subject->stop());
    EXPECT_EQ(test::run(subject->diagnose()),
              (SingBoxDiagnostics{false, u"Windows TUN service channel is not registered."_s}));
    // Compares the whole log, so it also shows that stop and diagnose added no second line.
    EXPECT_EQ(subject->recentLogs(), kNotRegistered);
  }
  EXPECT_EQ(test::run(noChannel.probeNativeStatus()), std::nullopt);
}

// `detail` is the expected text, empty when the answer has neither message nor details. `name`
// becomes part of the test's name, so it must be unique and free of spaces.
struct ErrorCase {
  const char* name;
  TunnelCallResult answer;
  std::optional<QString> detail;
};

class TunnelErrorAnswerTest : public testing::TestWithParam<ErrorCase> {};

TEST_P(TunnelErrorAnswerTest, BecomesTheRunnersCodeAndDetail) {
  const ErrorCase& row = GetParam();
  auto channel = std::make_shared<ScriptedChannel>();
  DesktopNativeTunnelSingBoxController controller(channel);
  // Start, stop and diagnose take one answer each; with fewer, the later calls would get the
  // channel's null success.
  for (int i = 0; i < 3; ++i) channel->answers.push_back(row.answer);

  try {
    test::run(controller.start(kClientConfig, u"hk-1"_s));
    ADD_FAILURE() << "start succeeded";
  } catch (const SingBoxCoreException& error) {
    EXPECT_EQ(error.code(), row.answer.code());
    EXPECT_EQ(error.detail(), row.detail);
  }
  try {
    test::run(controller.stop());
    ADD_FAILURE() << "stop succeeded";
  } catch (const SingBoxCoreException& error) {
    EXPECT_EQ(error.code(), row.answer.code());
  }
  const SingBoxDiagnostics diagnostics = test::run(controller.diagnose());
  // Diagnose reports the error instead of throwing it, and falls back to the code when there is no
  // detail.
  EXPECT_EQ(diagnostics, (SingBoxDiagnostics{false, row.detail.value_or(row.answer.code())}));

  if (row.detail) {
    // Logged by start, stop and diagnose; recentLogs ends with the detail.
    EXPECT_EQ(controller.recentLogs(), QStringList(3, *row.detail).join(u'\n').trimmed());
    EXPECT_TRUE(controller.recentLogs().endsWith(row.detail->trimmed()));
  } else {
    // A bare code is not logged, so the log stays empty.
    EXPECT_EQ(controller.recentLogs(), u"暂无桌面 TUN 日志。"_s);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Answers, TunnelErrorAnswerTest,
    testing::Values(
        ErrorCase{"message",
                  TunnelCallResult::errorWith(u"windows_tunnel_start_failed"_s,
                                              u"error\nsing-box exited early (code 1).\ntail"_s),
                  u"error\nsing-box exited early (code 1).\ntail"_s},
        ErrorCase{"details",
                  TunnelCallResult::errorWith(u"windows_tunnel_service_unavailable"_s, {},
                                              Json("pipe gone")),
                  u"pipe gone"_s},
        ErrorCase{"nothing",
                  TunnelCallResult::errorWith(u"windows_tunnel_service_unavailable"_s, {}, nullptr),
                  std::nullopt}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// The string "true" does not count as available. The answer's own recentLogs and error texts are
// not copied into the controller's log either.
TEST_F(NativeTunnelControllerTest, DiagnoseReadsOnlyABooleanTrue) {
  answer(TunnelCallResult::successWith(
      Json::parse(R"({"available":true,"modeLabel":"x","recentLogs":"reachable"})")));
  answer(TunnelCallResult::successWith(Json::parse(
      R"({"available":"true","error":"Nimbo Windows tunnel service is unavailable."})")));

  EXPECT_EQ(test::run(controller.diagnose()), (SingBoxDiagnostics{true, std::nullopt}));
  EXPECT_EQ(test::run(controller.diagnose()),
            (SingBoxDiagnostics{false, u"Nimbo Windows tunnel service is unavailable."_s}));
  EXPECT_EQ(channel->calls[0].method, u"diagnose"_s);
  EXPECT_EQ(controller.recentLogs(), u"暂无桌面 TUN 日志。"_s);
}

// An exception from the channel leaves diagnose as an exception too, unlike an error answer, which
// becomes diagnostics. Nothing is logged.
TEST_F(NativeTunnelControllerTest, OtherFailuresPassThrough) {
  channel->throwNext = true;
  EXPECT_THROW(test::run(controller.start(kClientConfig, u"hk-1"_s)), std::runtime_error);
  EXPECT_THROW(test::run(controller.diagnose()), std::runtime_error);
  EXPECT_EQ(controller.recentLogs(), u"暂无桌面 TUN 日志。"_s);
}

TEST(TunnelServiceCardTest, Status) {
  ScriptedChannel channel;
  channel.answers = {
      TunnelCallResult::successWith(
          Json::parse(R"({"installed":true,"running":true,"ready":true,"modeLabel":"x"})")),
      TunnelCallResult::successWith(Json::parse(R"({"installed":"yes","running":1})")),
      TunnelCallResult::errorWith(u"some_code"_s, u"denied"_s),
      TunnelCallResult::errorWith(u"some_code"_s, {}),
      TunnelCallResult::missing(),
  };

  EXPECT_EQ(test::run(tunnelServiceStatus(channel)),
            (TunnelServiceStatus{true, true, true, true, std::nullopt}));
  // "yes" and 1 are not JSON booleans and read as false.
  EXPECT_EQ(test::run(tunnelServiceStatus(channel)),
            (TunnelServiceStatus{true, false, false, false, std::nullopt}));
  EXPECT_EQ(test::run(tunnelServiceStatus(channel)),
            (TunnelServiceStatus{true, false, false, false, u"denied"_s}));
  // Without a message, the code takes its place as the error.
  EXPECT_EQ(test::run(tunnelServiceStatus(channel)),
            (TunnelServiceStatus{true, false, false, false, u"some_code"_s}));
  // A missing channel gives the default status; any other answer above, even an error, sets the
  // first field to true.
  EXPECT_EQ(test::run(tunnelServiceStatus(channel)), TunnelServiceStatus{});
  EXPECT_EQ(channel.calls[0].method, u"windowsServiceStatus"_s);
}

TEST(TunnelServiceCardTest, Install) {
  ScriptedChannel channel;
  channel.answers = {
      TunnelCallResult::successWith(Json::parse(R"({"ok":true,"installed":true,"running":true})")),
      TunnelCallResult::successWith(
          Json::parse(R"({"ok":false,"installed":false,"running":false,"error":"declined"})")),
      TunnelCallResult::errorWith(u"some_code"_s, u"broken"_s),
      TunnelCallResult::missing(),
  };

  EXPECT_EQ(test::run(installTunnelService(channel)),
            (TunnelServiceInstallResult{true, std::nullopt}));
  EXPECT_EQ(test::run(installTunnelService(channel)),
            (TunnelServiceInstallResult{false, u"declined"_s}));
  EXPECT_EQ(test::run(installTunnelService(channel)),
            (TunnelServiceInstallResult{false, u"broken"_s}));
  // Unlike the status query, installing throws when the channel is missing.
  EXPECT_THROW(test::run(installTunnelService(channel)), TunnelChannelMissing);
  EXPECT_EQ(channel.calls[0].method, u"installWindowsService"_s);
}

TEST(TunnelChannelRegistrationTest, FactoryAndCardUseTheRegisteredChannel) {
  setTunnelChannel(nullptr);
  // Created while no channel is registered, yet used again below after one is: the factory must
  // look the channel up when called, not when made.
  const auto factory = makeNativeTunnelControllerFactory();
  EXPECT_EQ(test::run(tunnelServiceStatus()), TunnelServiceStatus{});
  EXPECT_THROW(test::run(installTunnelService()), TunnelChannelMissing);
  EXPECT_THROW(test::run(factory()->start(kClientConfig, u"hk-1"_s)), SingBoxCoreException);

  auto channel = std::make_shared<ScriptedChannel>();
  setTunnelChannel(channel);
  const auto controller = factory();
  ASSERT_NE(dynamic_cast<DesktopNativeTunnelSingBoxController*>(controller.get()), nullptr);
  test::run(controller->stop());
  EXPECT_TRUE(test::run(tunnelServiceStatus()).supported);
  // One call from the controller and one from the card, which shows that both reached the
  // registered channel.
  ASSERT_EQ(channel->calls.size(), 2u);
  EXPECT_EQ(channel->calls[0].method, u"stopTunnel"_s);
  // The registration would otherwise carry over into tests that run later in the same process.
  setTunnelChannel(nullptr);
}

}  // namespace
}  // namespace nimbo
