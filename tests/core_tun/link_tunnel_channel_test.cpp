// The TUN controller through the runner's real adapter and channel handler, talking to
// nimbo_tunnel_service in console mode on a temporary socket and data folder, with the stand-in
// core as its core program. pkexec and systemctl are the fakes of fake_system_tools.h, so a
// failing first request can never reach this machine's real services.
#include <QCoreApplication>
#include <QThread>
#include <QTimer>

#include "core/native_tunnel_controller.h"
#include "core/sing_box_core_exception.h"
#include "support/task_runner.h"
#include "tunnel/fake_system_tools.h"
#include "tunnel_bridge/link_tunnel_channel.h"

namespace nimbo::tunnel_test {
namespace {

using namespace Qt::Literals::StringLiterals;

const nimbo::Json kClientConfig = nimbo::Json::parse(R"({
  "outbounds": [{"type": "socks", "tag": "hk-1", "server": "127.0.0.1", "server_port": 1},
                {"type": "direct", "tag": "direct"}],
  "route": {"rules": [], "final": "hk-1"}
})");

class LinkTunnelChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    NIMBO_REQUIRE_STANDIN_CORE();
    installation.emplace(temp.path() / "inst", CorePlace::vendor);
    tools.emplace(temp.path());
    tools->activate(env, temp.path() / "run" / "tunnel.sock", temp.path() / "data");
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms(0700));
    env.set("XDG_RUNTIME_DIR", runtime.string());

    tunnel::TunnelChannelContext context;
    context.runnerFolder = installation->folder;
    context.serviceEndpoint = (temp.path() / "run" / "tunnel.sock").string();
    context.alreadyPrivileged = false;
    context.readinessRounds = 2;
    channel = std::make_shared<LinkTunnelChannel>(context);
  }

  void StartConsoleService(std::vector<std::string> serviceEnv = {}) {
    serviceEnv.push_back("NIMBO_STANDIN_RECORD=" + RecordFile().string());
    serviceEnv.push_back(
        "NIMBO_TUNNEL_CORE_ENV=NIMBO_STANDIN_RECORD,NIMBO_STANDIN_EXIT_CODE,NIMBO_STANDIN_OUTPUT");
    service.emplace(*installation, temp.path(), serviceEnv);
    ASSERT_TRUE(service->start()) << service->serviceLog();
  }

  // One line per core run.
  fs::path RecordFile() const { return temp.path() / "record.jsonl"; }
  fs::path ConfigFile() const { return runtime / "NimboClient" / "sing-box-config.json"; }

  TempDir temp;
  ScopedEnv env;
  fs::path runtime = temp.path() / "runtime";
  std::optional<Installation> installation;
  std::optional<FakeSystemTools> tools;
  std::optional<ConsoleService> service;
  std::shared_ptr<LinkTunnelChannel> channel;
};

TEST_F(LinkTunnelChannelTest, StartDiagnoseStopThroughTheService) {
  StartConsoleService();
  DesktopNativeTunnelSingBoxController controller(channel);

  // The start waits at least the service's 900 ms check; the UI thread keeps turning meanwhile
  // and the answer comes back on it.
  int ticks = 0;
  QTimer ticker;
  QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
  ticker.start(20);
  QThread* resumedOn = nullptr;
  auto startAndNote = [&]() -> QCoro::Task<SingBoxStartResult> {
    SingBoxStartResult result = co_await controller.start(kClientConfig, u"hk-1"_s);
    resumedOn = QThread::currentThread();
    co_return result;
  };
  const SingBoxStartResult started = test::run(startAndNote());
  ticker.stop();

  EXPECT_EQ(started, (SingBoxStartResult{u"hk-1"_s, 1, u"Windows Service TUN 模式"_s, {}}));
  EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
  EXPECT_GE(ticks, 10);
  EXPECT_EQ(service->cores().size(), 1u) << service->serviceLog();
  EXPECT_TRUE(fs::exists(ConfigFile()));
  // The core got the TUN configuration the controller built.
  EXPECT_EQ(Json::parse(ReadFile(service->configCopy()))["inbounds"][0]["tag"], "tun-in");

  const SingBoxDiagnostics diagnostics = test::run(controller.diagnose());
  EXPECT_EQ(diagnostics, (SingBoxDiagnostics{true, std::nullopt}));
  const TunnelServiceStatus status = test::run(tunnelServiceStatus(*channel));
  // The console service answers but is not a registered service.
  EXPECT_EQ(status, (TunnelServiceStatus{true, false, false, true, std::nullopt}));

  test::run(controller.stop());
  EXPECT_TRUE(service->cores().empty());
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_EQ(service->reply("status\n").rfind("ok\nstopped\nsing-box stopped.\n", 0), 0u);
  EXPECT_EQ(controller.recentLogs(), u"暂无桌面 TUN 日志。"_s);
}

TEST_F(LinkTunnelChannelTest, EarlyExitComesBackAsTheRunnersError) {
  StartConsoleService({"NIMBO_STANDIN_EXIT_CODE=3", "NIMBO_STANDIN_OUTPUT=tun device busy"});
  DesktopNativeTunnelSingBoxController controller(channel);

  try {
    test::run(controller.start(kClientConfig, u"hk-1"_s));
    ADD_FAILURE() << "start succeeded";
  } catch (const SingBoxCoreException& error) {
    EXPECT_EQ(error.code(), u"windows_tunnel_start_failed"_s);
    ASSERT_TRUE(error.detail());
    EXPECT_TRUE(error.detail()->startsWith(u"error\nsing-box exited early (code 3).\n"_s))
        << error.detail()->toStdString();
    EXPECT_TRUE(controller.recentLogs().endsWith(error.detail()->trimmed()));
  }
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_TRUE(service->cores().empty());
}

TEST_F(LinkTunnelChannelTest, CallsAreServedOneAtATimeInOrder) {
  StartConsoleService();
  DesktopNativeTunnelSingBoxController controller(channel);

  // Both calls are made before either is answered: they are answered in the order they were
  // made, and the stop ends the core that the start began.
  std::vector<QString> order;
  auto starting = [&]() -> QCoro::Task<> {
    co_await controller.start(kClientConfig, u"hk-1"_s);
    order.push_back(u"start"_s);
  };
  auto stopping = [&]() -> QCoro::Task<> {
    co_await controller.stop();
    order.push_back(u"stop"_s);
  };
  auto both = [&]() -> QCoro::Task<> {
    QCoro::Task<> first = starting();
    QCoro::Task<> second = stopping();
    co_await std::move(first);
    co_await std::move(second);
  };
  test::run(both());

  EXPECT_EQ(order, (std::vector<QString>{u"start"_s, u"stop"_s}));
  EXPECT_TRUE(service->cores().empty());
  EXPECT_EQ(ReadRecords(RecordFile()).size(), 1u);
  EXPECT_FALSE(fs::exists(ConfigFile()));
}

TEST_F(LinkTunnelChannelTest, MissingServiceAndUnknownMethod) {
  // No service on the socket: the handler tries to install through the (fake) pkexec, whose
  // prompt the user dismisses.
  tools->set("pkexec-decline");
  DesktopNativeTunnelSingBoxController controller(channel);

  const SingBoxDiagnostics diagnostics = test::run(controller.diagnose());
  EXPECT_FALSE(diagnostics.available);
  ASSERT_TRUE(diagnostics.error);
  EXPECT_TRUE(diagnostics.error->startsWith(u"Nimbo Windows tunnel service is unavailable."_s))
      << diagnostics.error->toStdString();

  try {
    test::run(controller.start(kClientConfig, u"hk-1"_s));
    ADD_FAILURE() << "start succeeded";
  } catch (const SingBoxCoreException& error) {
    EXPECT_EQ(error.code(), u"windows_tunnel_service_unavailable"_s);
  }
  EXPECT_FALSE(tools->pkexecCalls().empty());
  EXPECT_FALSE(fs::exists(ConfigFile()));

  const TunnelCallResult unknown = test::run(channel->call(u"reboot"_s, Json()));
  EXPECT_TRUE(unknown.isMissingChannel());
}

}  // namespace
}  // namespace nimbo::tunnel_test
