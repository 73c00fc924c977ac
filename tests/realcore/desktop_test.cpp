// The desktop client with the real core: the real screens over the real controller, signed in
// and connected through the form and the connection switch, with requests through the local
// proxy reaching the testbed's HTTP target through the chosen node's real server. Then the
// client is killed while connected: its core must not outlive it, and the next start of
// nimbo_client puts the user's proxy settings back so that the next connect works.
//
// The killed client is this test program run again as a child (RealCoreDesktopChild), because
// the window of a nimbo_client process cannot be clicked from outside; it builds the same
// controller, core controller and screens as the program does. Runs inside the private network
// namespace of in-netns, like the other end-to-end real-core tests.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include "controller/client_controller.h"
#include "core/sing_box_factory.h"
#include "network/trusted_roots.h"
#include "notifications/client_notification_service.h"
#include "quick_harness.h"
#include "real_client.h"
#include "real_core.h"
#include "secrets/token_protector.h"
#include "session/session_store.h"
#include "support/quiet_notifier.h"
#include "support/task_runner.h"
#include "support/testbed_service.h"
#include "system_proxy/system_proxy_snapshot_store.h"
#include "ui/client_backend.h"
#include "wiring/client_wiring.h"

namespace nimbo::realcore_test {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;
using test::QuickHarness;
using test::TestbedService;

const QString kPassword = u"correct horse 1"_s;
// Set in the child's environment; the child test runs only when it is there.
constexpr char kChildVariable[] = "NIMBO_REALCORE_DESKTOP_CHILD";

QString proxyMode() {
  QProcess process;
  process.start(u"gsettings"_s, {u"get"_s, u"org.gnome.system.proxy"_s, u"mode"_s});
  process.waitForFinished(10000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// A process is gone once it no longer exists or is a zombie waiting for a reaper that the
// test's container may not have.
bool processGone(qint64 pid) {
  QFile stat(u"/proc/%1/stat"_s.arg(pid));
  if (!stat.open(QIODevice::ReadOnly)) return true;
  const QByteArray line = stat.readAll();
  const qsizetype close = line.lastIndexOf(')');
  return close < 0 || line.mid(close + 2, 1) == "Z";
}

bool localProxyPortFree() {
  QTcpServer server;
  return server.listen(QHostAddress::LocalHost, 7897);
}

// The program's own wiring of the controller (runner/main.cpp), over the given preferences and
// core program.
std::unique_ptr<ClientController> desktopController(const QString& preferencesPath,
                                                    const QString& corePath, PromptQueue* prompts) {
  ClientWiring wiring;
  wiring.preferencesPath = preferencesPath;
  wiring.corePath = corePath;
  wiring.notifier = std::make_shared<test::QuietNotifier>();
  wiring.prompts = prompts;
  return std::make_unique<ClientController>(wireClientController(wiring));
}

// Made before the screens, which answer through them.
struct DesktopPrompts {
  PromptQueue prompts;
};

// The real screens over that controller.
struct DesktopClient : DesktopPrompts, test::ControllerScreens {
  DesktopClient(const QString& preferencesPath, const QString& corePath)
      : ControllerScreens(desktopController(preferencesPath, corePath, &prompts), &prompts) {}

  bool waitConnected() {
    return QTest::qWaitFor([&] { return connected() && idle(); }, 60000);
  }
};

// The settings both processes share: the desktop's proxy settings (gsettings with its keyfile
// backend) in the test's own folder.
void useTestDesktopSettings(const QString& configHome) {
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome));
  qputenv("GSETTINGS_BACKEND", "keyfile");
  qputenv("XDG_CURRENT_DESKTOP", "GNOME");
  qunsetenv("DBUS_SESSION_BUS_ADDRESS");
}

class RealCoreDesktop : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    core_ = newestPresentCore();
    if (!core_.present() || !inTestNamespace() || qEnvironmentVariableIsSet(kChildVariable)) {
      return;
    }
    services_ = NamespaceServices::start(core_.path, test::realNodeArguments(core_.path));
    if (services_) testbed_ = &services_->testbed();
  }
  static void TearDownTestSuite() {
    testbed_ = nullptr;
    services_.reset();
  }

  void SetUp() override {
    if (qEnvironmentVariableIsSet(kChildVariable)) GTEST_SKIP() << "runs in the parent only";
    NIMBO_REQUIRE_TEST_NAMESPACE();
    NIMBO_REQUIRE_REAL_CORE(core_);
    if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) GTEST_SKIP() << "no gsettings";
    ASSERT_TRUE(services_ && services_->running());
    ASSERT_TRUE(home_.isValid());
    installTrustedRoots();
    useTestDesktopSettings(home_.filePath(u"config"_s));
    // The core trusts the testbed CA for the rule-set downloads (Go reads SSL_CERT_FILE).
    qputenv("SSL_CERT_FILE", qgetenv("NIMBO_TRUSTED_ROOTS"));
    if (proxyMode() != u"'none'"_s) GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    const auto created = testbed_->control(
        u"/testbed/accounts"_s,
        Json{{"email", email().toStdString()}, {"password", kPassword.toStdString()}});
    ASSERT_EQ(created.status, 200) << created.body.dump();
    auto settings = std::make_unique<QSettings>(prefsPath(), QSettings::IniFormat);
    settings->setValue(u"nimbo.baseUrl"_s, testbed_->baseUrl());
    settings->sync();
  }

  QString prefsPath() const { return home_.filePath(u"prefs.ini"_s); }
  // An account of each test's own, whose nodes have servers of their own.
  static QString email() {
    return QString::fromUtf8(testing::UnitTest::GetInstance()->current_test_info()->name())
               .toLower() +
           u"@example.com"_s;
  }

  Json realNodes() const { return testbed_->call("GET", u"/testbed/real-nodes"_s).body; }

  // The server of the node `tag` that was served last.
  QString addressOf(const QString& tag) const {
    QString address;
    int latest = -1;
    const Json described = realNodes();
    for (const Json& node : described["nodes"]) {
      if (node.value("tag", "") == tag.toStdString() && node.value("index", -1) > latest) {
        latest = node.value("index", -1);
        address = QString::fromStdString(node.value("address", ""));
      }
    }
    return address;
  }

  QString fetch(const QString& host) {
    const QString url = u"http://%1:%2/"_s.arg(host).arg(realNodes()["target_port"].get<int>());
    return test::run(fetchThroughLocalProxy(url));
  }

  // This program again, as the desktop client that will be killed: it connects and says so.
  std::unique_ptr<QProcess> startChildClient() {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kChildVariable), prefsPath());
    environment.insert(u"NIMBO_REALCORE_DESKTOP_CORE"_s, core_.path);
    child->setProcessEnvironment(environment);
    child->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child->start(QCoreApplication::applicationFilePath(),
                 {u"--gtest_filter=RealCoreDesktopChild.*"_s});
    return child;
  }

  static inline RealCore core_;
  static inline std::unique_ptr<NamespaceServices> services_;
  static inline TestbedService* testbed_ = nullptr;

  QTemporaryDir home_;
};

// Sign in through the form, connect with the switch, change the node and the routing mode from
// the screens while connected, disconnect: the requests follow every change.
TEST_F(RealCoreDesktop, ScreensDriveRealTrafficThroughTheChosenNode) {
  DesktopClient client(prefsPath(), core_.path);
  QuickHarness& ui = client.ui;
  ASSERT_TRUE(ui.loaded());
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return client.idle() && ui.find(u"emailFieldInput"_s) != nullptr; }, 10000));
  ui.setText(u"emailField"_s, email());
  ui.setText(u"passwordField"_s, kPassword);
  ASSERT_TRUE(ui.click(u"submitButton"_s));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return client.idle() && !client.state().nodes.isEmpty(); }, 30000))
      << client.message();

  ASSERT_TRUE(ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(client.waitConnected()) << client.message() << realNodes().value("log", "");
  EXPECT_EQ(proxyMode(), u"'manual'"_s);
  const QString first = client.state().connection.activeNode.value_or(QString());
  EXPECT_EQ(fetch(u"origin.example.org"_s), u"hello from "_s + addressOf(first))
      << first.toStdString() << "\n"
      << realNodes()["nodes"].dump();

  // Another node that has a server of its own, chosen from the list.
  ASSERT_TRUE(ui.click(u"manualToggle"_s));
  ui.settle(300);  // the list is laid out in the background
  QString second;
  for (const ProxyNode& node : client.state().nodes) {
    if (node.tag() != first && !addressOf(node.tag()).isEmpty() &&
        addressOf(node.tag()) != addressOf(first)) {
      second = node.tag();
      break;
    }
  }
  ASSERT_FALSE(second.isEmpty()) << "a second node with a server";
  ASSERT_TRUE(ui.reveal(u"nodeTile_"_s + second));
  ASSERT_TRUE(ui.click(u"nodeTile_"_s + second));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return client.connected() && client.idle() &&
               client.state().connection.activeNode == second;
      },
      60000))
      << client.message();
  EXPECT_EQ(fetch(u"origin.example.org"_s), u"hello from "_s + addressOf(second));

  ASSERT_TRUE(ui.click(u"routingChoice_global"_s));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return client.connected() && client.idle() &&
               client.state().session->routingMode() == RoutingMode::global;
      },
      60000))
      << client.message();
  EXPECT_EQ(fetch(u"other.example.org"_s), u"hello from "_s + addressOf(second));

  ASSERT_TRUE(ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return client.disconnected() && client.idle(); }, 30000))
      << client.message();
  EXPECT_EQ(proxyMode(), u"'none'"_s) << "the system proxy is put back";
  EXPECT_TRUE(fetch(u"origin.example.org"_s).startsWith(u"error"_s));
}

// kill -9 of a connected desktop client: its core ends with it, nimbo_client's next start puts
// the proxy back, and the next connect works.
TEST_F(RealCoreDesktop, KilledWhileConnectedLeavesNoCoreAndTheNextConnectWorks) {
  const QString program = qEnvironmentVariable("NIMBO_CLIENT_PROGRAM");
  ASSERT_FALSE(program.isEmpty()) << "NIMBO_CLIENT_PROGRAM is not set";
  {  // Signed in once, so that the killed client and the next start find the session.
    DesktopClient client(prefsPath(), core_.path);
    // The sign-in form shows once the stored session has been read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return client.idle() && client.ui.find(u"emailFieldInput"_s) != nullptr; }, 10000));
    client.ui.setText(u"emailField"_s, email());
    client.ui.setText(u"passwordField"_s, kPassword);
    ASSERT_TRUE(client.ui.click(u"submitButton"_s));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return client.idle() && !client.state().nodes.isEmpty(); }, 30000))
        << client.message();
  }

  std::unique_ptr<QProcess> child = startChildClient();
  QByteArray said;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        said += child->readAllStandardOutput();
        return said.contains("child-connected") || child->state() == QProcess::NotRunning;
      },
      90000));
  ASSERT_TRUE(said.contains("child-connected")) << said.toStdString();
  const auto record = SystemProxySnapshotStore(prefsPath()).loadCore();
  ASSERT_TRUE(record.has_value()) << "the running core is recorded";
  const qint64 corePid = record->value("pid", qint64{0});
  ASSERT_GT(corePid, 0);
  ASSERT_FALSE(processGone(corePid));
  ASSERT_EQ(proxyMode(), u"'manual'"_s);

  ::kill(static_cast<pid_t>(child->processId()), SIGKILL);
  ASSERT_TRUE(child->waitForFinished(10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return processGone(corePid); }, 1000))
      << "the core outlived the killed client";
  EXPECT_TRUE(QTest::qWaitFor(localProxyPortFree, 1000)) << "127.0.0.1:7897 is still taken";
  EXPECT_EQ(proxyMode(), u"'manual'"_s) << "nothing put the proxy back yet";

  // The program itself, started again: it puts the user's proxy settings back.
  QProcess next;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"NIMBO_PREFERENCES_PATH"_s, prefsPath());
  environment.insert(u"SING_BOX_PATH"_s, core_.path);
  next.setProcessEnvironment(environment);
  next.setProcessChannelMode(QProcess::ForwardedChannels);
  next.start(program, {});
  ASSERT_TRUE(next.waitForStarted(10000));
  EXPECT_TRUE(QTest::qWaitFor([&] { return proxyMode() == u"'none'"_s; }, 20000))
      << "the user's proxy settings were not put back";
  EXPECT_FALSE(SystemProxySnapshotStore(prefsPath()).loadCore().has_value());
  ::kill(static_cast<pid_t>(next.processId()), SIGTERM);
  EXPECT_TRUE(next.waitForFinished(15000));

  // And the next connect from the screens works.
  DesktopClient client(prefsPath(), core_.path);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return client.idle() && !client.state().nodes.isEmpty(); }, 30000))
      << client.message();
  ASSERT_TRUE(client.ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(client.waitConnected()) << client.message();
  const QString node = client.state().connection.activeNode.value_or(QString());
  EXPECT_EQ(fetch(u"origin.example.org"_s), u"hello from "_s + addressOf(node));
  ASSERT_TRUE(client.ui.click(u"connectionSwitch"_s));
  EXPECT_TRUE(QTest::qWaitFor([&] { return client.disconnected() && client.idle(); }, 30000));
}

// The child's side of the test above: the stored session, the connection switch, then it waits
// to be killed.
TEST(RealCoreDesktopChild, ConnectsAndWaitsToBeKilled) {
  const QString prefs = qEnvironmentVariable(kChildVariable);
  if (prefs.isEmpty()) GTEST_SKIP() << "started by RealCoreDesktop only";
  installTrustedRoots();
  DesktopClient client(prefs, qEnvironmentVariable("NIMBO_REALCORE_DESKTOP_CORE"));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return client.idle() && !client.state().nodes.isEmpty(); }, 30000))
      << client.message();
  ASSERT_TRUE(client.ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(client.waitConnected()) << client.message();
  std::printf("child-connected\n");
  std::fflush(stdout);
  QTest::qWait(120000);
  ADD_FAILURE() << "the child was not killed";
}

}  // namespace
}  // namespace nimbo::realcore_test
