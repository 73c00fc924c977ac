// One session of the real client, driven through sign-in, a connect in each mode and the
// tunnel service's installation while the UI thread's stalls are measured: shared by the test
// that checks what the UI thread does in it and by the benchmark that times it.
//
// The real screens over the real controller, the testbed service over HTTPS, the stand-in core,
// gsettings with its keyfile backend, and the runner's tunnel channel with nimbo_tunnel_service
// from a temporary installation. systemctl and pkexec are the shell fakes of tests/tunnel (the
// real ones would register a system service or ask for a password); the fake pkexec waits before
// it runs the installer. Start-up and the first frame are left out: the monitor starts once the
// login screen has settled.
#pragma once

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "controller/client_controller.h"
#include "quick_harness.h"
#include "real_client.h"
#include "stall_monitor.h"
#include "test_tunnel_service.h"
#include "tunnel/fake_system_tools.h"
#include "ui/client_backend.h"

namespace nimbo::test {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

constexpr int kNodes = 60;

// What this machine lacks for a session, or nothing when a session can run.
inline std::optional<std::string> missingForSession() {
  if (qEnvironmentVariableIsEmpty("NIMBO_STANDIN_CORE_PROGRAM")) {
    return "the stand-in core was not built";
  }
  if (tunnel_test::ServiceProgram().empty() || tunnel_test::TunnelCtlProgram().empty()) {
    return "the tunnel service was not built";
  }
  if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) return "no gsettings";
  return std::nullopt;
}

class NoBrowser : public UrlLauncher {
 public:
  bool open(const QUrl&) override { return true; }
};

// Runs the event loop until done() holds, checking every 5 ms; the loop itself waits for events,
// so the test adds no sleeps of its own to what the monitor sees.
inline bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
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

inline QString loadAverage() {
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

// Drives a session through every phase and hands back the worst stall of each. onPhase, when
// given, hears each phase's name as it begins.
inline void driveSession(Session& session, std::vector<StallMonitor::Phase>& phases,
                         const std::function<void(const QString&)>& onPhase = {}) {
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
  const auto beginPhase = [&](const QString& name) {
    monitor.beginPhase(name);
    if (onPhase) onPhase(name);
  };
  beginPhase(u"idle on the login screen"_s);
  waitUntil([] { return false; }, 500ms);

  beginPhase(u"sign-in, account load, probe of 60 nodes"_s);
  ui.setText(u"emailField"_s, email);
  ui.setText(u"passwordField"_s, password);
  ASSERT_TRUE(ui.tap(u"submitButton"_s));
  ASSERT_TRUE(waitUntil([&] { return idle() && state.nodes.size() == kNodes; }, 60s))
      << client.message();
  EXPECT_GE(measured(), kNodes - kNodes / 10) << "every reachable node measured";
  beginPhase(u"dashboard after sign-in"_s);
  waitUntil([] { return false; }, 2000ms);

  beginPhase(u"connect in local proxy mode, probe of 60 nodes"_s);
  ASSERT_TRUE(ui.tap(u"connectionSwitch"_s));
  ASSERT_TRUE(waitUntil([&] { return connected() && idle(); }, 60s)) << client.message();

  beginPhase(u"disconnect"_s);
  ASSERT_TRUE(ui.tap(u"connectionSwitch"_s));
  ASSERT_TRUE(waitUntil([&] { return disconnected() && idle(); }, 30s)) << client.message();

  beginPhase(u"TUN mode, service status"_s);
  ASSERT_TRUE(ui.tap(u"connectionModeChoice_native_tunnel"_s));
  ASSERT_TRUE(waitUntil(
      [&] {
        return ui.find(u"tunnelStatusText"_s) && ui.text(u"tunnelStatusText"_s) == u"未安装"_s;
      },
      20s));

  beginPhase(u"install and start the tunnel service (installer takes 3 s)"_s);
  ASSERT_TRUE(ui.tap(u"tunnelInstallButton"_s));
  ASSERT_TRUE(waitUntil([&] { return ui.text(u"tunnelStatusText"_s) == u"运行中"_s; }, 60s))
      << ui.text(u"tunnelStatusText"_s).toStdString() << tools->serviceLog();
  EXPECT_NE(tools->pkexecCalls().find("--install"), std::string::npos);

  beginPhase(u"connect in TUN mode"_s);
  ASSERT_TRUE(ui.tap(u"connectionSwitch"_s));
  ASSERT_TRUE(waitUntil([&] { return connected() && idle(); }, 60s))
      << client.message() << tools->serviceLog();

  beginPhase(u"disconnect TUN"_s);
  ASSERT_TRUE(ui.tap(u"connectionSwitch"_s));
  ASSERT_TRUE(waitUntil([&] { return disconnected() && idle(); }, 30s)) << client.message();

  phases = monitor.phases();
}

inline QString millis(std::chrono::microseconds time) {
  return QString::number(time.count() / 1000.0, 'f', 1);
}

}  // namespace nimbo::test
