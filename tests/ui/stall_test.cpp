// The window never freezes: the longest time the UI thread leaves its event loop unserved, while
// the client signs in and measures 60 nodes, connects in local proxy mode (measuring them again),
// and installs and starts the tunnel service through an installer that takes seconds, then
// connects through it. The real screens over the real controller, the testbed service over
// HTTPS, the stand-in core, gsettings with its keyfile backend, and the runner's tunnel channel
// with nimbo_tunnel_service from a temporary installation.
//
// systemctl and pkexec are the shell fakes of tests/tunnel (the real ones would register a system
// service or ask for a password); the fake pkexec waits before it runs the installer.
//
// The figure is printed for every phase. Start-up and the first frame are left out: the monitor
// starts once the login screen has settled.
#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <functional>

#include "controller/client_controller.h"
#include "core/native_tunnel_controller.h"
#include "core/sing_box_factory.h"
#include "quick_harness.h"
#include "real_client.h"
#include "stall_monitor.h"
#include "test_tunnel_service.h"
#include "tunnel/fake_system_tools.h"
#include "ui/client_backend.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
namespace tt = nimbo::tunnel_test;

// The longest the UI thread may go without serving its events: a longer pause is a visible
// freeze (three frames at 60 Hz).
constexpr auto kLongestStall = 50ms;
constexpr int kNodes = 60;

class NoBrowser : public UrlLauncher {
 public:
  bool open(const QUrl&) override { return true; }
};

// Runs the event loop until done() holds, checking every 5 ms; the loop itself waits for events,
// so the test adds no sleeps of its own to what the monitor sees.
bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  QEventLoop loop;
  QTimer poll;
  poll.setTimerType(Qt::PreciseTimer);
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  poll.start(5);
  loop.exec();
  return done();
}

QString loadAverage() {
  QFile file(u"/proc/loadavg"_s);
  if (!file.open(QIODevice::ReadOnly)) return u"unknown"_s;
  return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// One client and everything it talks to, fresh for each measured run.
struct Session {
  void setUp() {
    ASSERT_NO_FATAL_FAILURE(client.prepare());
    tunnel.setUp({.pkexecDelay = 3s});
    client.testbed.createActiveAccount(email, password);
    // 60 nodes with loopback servers that take their time to accept, a few of them gone.
    Json nodes = Json::array();
    for (int i = 0; i < kNodes; ++i) {
      nodes.push_back(Json{{"tag", u"node-%1"_s.arg(i, 2, 10, QChar(u'0')).toStdString()},
                           {"reachable", i % 10 != 9},
                           {"latency_min_ms", 20 + i},
                           {"latency_max_ms", 80 + 2 * i},
                           {"region_label", "香港"},
                           {"flag", "HK"}});
    }
    const auto replaced = client.testbed.control(
        u"/testbed/nodes"_s, Json{{"email", email.toStdString()}, {"nodes", nodes}});
    ASSERT_EQ(replaced.status, 200) << replaced.body.dump();
  }

  RealClientSetup client;
  PromptQueue prompts;
  NoBrowser browser;
  const QString email = u"stall@nimbo.example"_s;
  const QString password = u"correct horse 1"_s;
  TestTunnelService tunnel;
};

// Drives a session through every phase and hands back the worst stall of each.
void driveSession(Session& session, std::vector<StallMonitor::Phase>& phases) {
  const QString& email = session.email;
  const QString& password = session.password;
  PromptQueue& prompts = session.prompts;
  auto& tools = session.tunnel.tools;
  // The controller as the program builds it, with the product's probe limits.
  ControllerScreens client(
      std::make_unique<ClientController>(session.client.wire(&prompts, &session.browser)),
      &prompts);
  QuickHarness& ui = client.ui;
  ASSERT_TRUE(ui.loaded());
  const ClientState& state = client.state();
  const auto idle = [&] { return client.idle(); };
  const auto connected = [&] { return client.connected(); };
  const auto disconnected = [&] { return client.disconnected(); };
  const auto measured = [&] {
    int count = 0;
    for (const ProxyNode& node : state.nodes) count += node.latencyMs().value_or(0) > 0 ? 1 : 0;
    return count;
  };
  ASSERT_NE(ui.item(u"loginScreen"_s), nullptr);
  ASSERT_TRUE(waitUntil(idle, 10s));
  ui.settle(500);  // past the first frames and the screen's opening animations
  if (!StallMonitor().seesProcessorWait()) {
    std::printf("the kernel does not count waits for a processor: stalls are as measured\n");
  }

  StallMonitor monitor;
  monitor.beginPhase(u"idle on the login screen"_s);
  waitUntil([] { return false; }, 500ms);

  monitor.beginPhase(u"sign-in, account load, probe of 60 nodes"_s);
  ui.setText(u"emailField"_s, email);
  ui.setText(u"passwordField"_s, password);
  ASSERT_TRUE(ui.tap(u"submitButton"_s));
  ASSERT_TRUE(waitUntil([&] { return idle() && state.nodes.size() == kNodes; }, 60s))
      << client.message();
  EXPECT_GE(measured(), kNodes - kNodes / 10) << "every reachable node measured";
  monitor.beginPhase(u"dashboard after sign-in"_s);
  waitUntil([] { return false; }, 2000ms);

  monitor.beginPhase(u"connect in local proxy mode, probe of 60 nodes"_s);
  ASSERT_TRUE(ui.tap(u"connectionSwitch"_s));
  ASSERT_TRUE(waitUntil([&] { return connected() && idle(); }, 60s)) << client.message();

  monitor.beginPhase(u"disconnect"_s);
  ASSERT_TRUE(ui.tap(u"connectionSwitch"_s));
  ASSERT_TRUE(waitUntil([&] { return disconnected() && idle(); }, 30s)) << client.message();

  monitor.beginPhase(u"TUN mode, service status"_s);
  ASSERT_TRUE(ui.tap(u"connectionModeChoice_native_tunnel"_s));
  ASSERT_TRUE(waitUntil(
      [&] {
        return ui.find(u"tunnelStatusText"_s) && ui.text(u"tunnelStatusText"_s) == u"未安装"_s;
      },
      20s));

  monitor.beginPhase(u"install and start the tunnel service (installer takes 3 s)"_s);
  ASSERT_TRUE(ui.tap(u"tunnelInstallButton"_s));
  ASSERT_TRUE(waitUntil([&] { return ui.text(u"tunnelStatusText"_s) == u"运行中"_s; }, 60s))
      << ui.text(u"tunnelStatusText"_s).toStdString() << tools->serviceLog();
  EXPECT_NE(tools->pkexecCalls().find("--install"), std::string::npos);

  monitor.beginPhase(u"connect in TUN mode"_s);
  ASSERT_TRUE(ui.tap(u"connectionSwitch"_s));
  ASSERT_TRUE(waitUntil([&] { return connected() && idle(); }, 60s))
      << client.message() << tools->serviceLog();

  monitor.beginPhase(u"disconnect TUN"_s);
  ASSERT_TRUE(ui.tap(u"connectionSwitch"_s));
  ASSERT_TRUE(waitUntil([&] { return disconnected() && idle(); }, 30s)) << client.message();

  phases = monitor.phases();
}

QString millis(std::chrono::microseconds time) {
  return QString::number(time.count() / 1000.0, 'f', 1);
}

std::chrono::microseconds worstOwn(const std::vector<StallMonitor::Phase>& phases) {
  std::chrono::microseconds worst{0};
  for (const StallMonitor::Phase& phase : phases) worst = std::max(worst, phase.worstOwn);
  return worst;
}

// A stall the client causes comes back in every run; one that the machine causes (a burst of
// other work in the kernel, for instance) seldom strikes twice. So a run over the bound is
// repeated once with a fresh session, and the bound holds for the better of the two.
TEST(StallTest, TheUiThreadNeverStallsThroughConnectProbeAndTunnelInstall) {
  if (qEnvironmentVariableIsEmpty("NIMBO_STANDIN_CORE_PROGRAM")) {
    GTEST_SKIP() << "the stand-in core was not built";
  }
  if (tt::ServiceProgram().empty() || tt::TunnelCtlProgram().empty()) {
    GTEST_SKIP() << "the tunnel service was not built";
  }
  if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) GTEST_SKIP() << "no gsettings";
  std::vector<StallMonitor::Phase> best;
  QString reports;
  for (int run = 1; run <= 2; ++run) {
    std::vector<StallMonitor::Phase> phases;
    {
      Session session;
      session.setUp();
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      driveSession(session, phases);
      ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
    QString report =
        u"run %1: longest UI-thread stall per phase, as measured / without the waits for a "
        u"processor (load average %2):\n"_s.arg(run)
            .arg(loadAverage());
    for (const StallMonitor::Phase& phase : phases) {
      EXPECT_GT(phase.samples, 0) << phase.name.toStdString();
      report += u"  %1 / %2 ms  %3\n"_s.arg(millis(phase.worst), 7)
                    .arg(millis(phase.worstOwn), 6)
                    .arg(phase.name);
    }
    std::printf("%s", report.toUtf8().constData());
    std::fflush(stdout);
    reports += report;
    if (best.empty() || worstOwn(phases) < worstOwn(best)) best = phases;
    if (worstOwn(best) <= kLongestStall) break;
  }
  std::chrono::microseconds worst{0};
  for (const StallMonitor::Phase& phase : best) worst = std::max(worst, phase.worst);
  RecordProperty("longest_stall_ms", millis(worst).toStdString());
  RecordProperty("longest_stall_without_processor_wait_ms", millis(worstOwn(best)).toStdString());
#if defined(__SANITIZE_ADDRESS__)
  // Under AddressSanitizer every allocation and access costs several times its normal price, so
  // the figures say nothing about the client; the run above still drives the whole session.
  GTEST_SKIP() << "the stall bound is not held in a sanitized build";
#endif
  // A machine busy with other work makes the thread wait for a processor; that wait is not the
  // client's, so the bound holds for the rest.
  EXPECT_LE(worstOwn(best), kLongestStall) << reports.toStdString();
}

}  // namespace
}  // namespace nimbo::test
