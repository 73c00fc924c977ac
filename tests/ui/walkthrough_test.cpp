// The client end to end as a user meets it: the real screens over the real controller, the
// testbed service over HTTPS, the stand-in core as the local proxy and gsettings with its keyfile
// backend in a temporary folder. Signs in through the form, connects with the switch, opens the
// node list and every tab, disconnects, and saves one screenshot per screen.
#include <gtest/gtest.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "account/aes_gcm_token_protector.h"
#include "controller/client_controller.h"
#include "network/trusted_roots.h"
#include "notifications/desktop_notifier.h"
#include "quick_harness.h"
#include "sing_box/sing_box_factory.h"
#include "support/temp_settings.h"
#include "support/testbed_service.h"
#include "ui/client_backend.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

class QuietNotifier : public DesktopNotifier {
 public:
  QCoro::Task<bool> initialize() override { co_return false; }
  QCoro::Task<> show(QString, QString) override { co_return; }
};

QString proxyMode() {
  QProcess process;
  process.start(u"gsettings"_s, {u"get"_s, u"org.gnome.system.proxy"_s, u"mode"_s});
  process.waitForFinished(10000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

class Walkthrough : public testing::Test {
 protected:
  void SetUp() override {
    corePath = qEnvironmentVariable("NIMBO_STANDIN_CORE_PROGRAM");
    if (corePath.isEmpty()) GTEST_SKIP() << "the stand-in core was not built";
    if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) GTEST_SKIP() << "no gsettings";
    ASSERT_TRUE(testbed.running());
    installTrustedRoots();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    testbed.createActiveAccount(email, password);
    // A user who typed the service's address once.
    auto settings = prefs.open();
    settings->setValue(u"nimbo.baseUrl"_s, testbed.baseUrl());
    settings->sync();
  }

  std::unique_ptr<ClientController> makeController() {
    ClientControllerDeps deps;
    deps.store = std::make_shared<SessionStore>(
        prefs.path(), std::make_shared<AesGcmTokenProtector>(AesGcmTokenProtector::Options{
                          prefs.dir() + u"/keys/token.key"_s, nullptr}));
    deps.notificationService = std::make_shared<ClientNotificationService>(
        std::make_shared<QuietNotifier>(), prefs.path());
    SingBoxControllerOptions options;
    options.preferencesPath = prefs.path();
    options.corePath = corePath;
    deps.makeCoreController = [options](ConnectionMode mode) {
      return createPlatformSingBoxController(mode, options);
    };
    deps.prompts = &prompts;
    deps.probeLimits = LatencyProbeLimits{12, 1, 500ms};
    return std::make_unique<ClientController>(std::move(deps));
  }

  TestbedService testbed;
  TempSettings prefs;
  QTemporaryDir config;
  PromptQueue prompts;
  QString corePath;
  const QString email = u"walk@nimbo.example"_s;
  const QString password = u"correct horse 1"_s;
};

TEST_F(Walkthrough, SignInConnectAndVisitEveryScreen) {
  auto controller = makeController();
  ControllerBackend backend(*controller);
  QuickHarness ui(backend, &prompts);
  ASSERT_TRUE(ui.loaded());
  controller->start();  // started without waiting, as the program does
  const auto idle = [&] { return !controller->state().busy; };

  ASSERT_NE(ui.item(u"loginScreen"_s), nullptr);
  ASSERT_TRUE(QTest::qWaitFor(idle, 10000));
  EXPECT_TRUE(ui.saveScreenshot(u"walkthrough-01-login"_s));

  ui.setText(u"emailField"_s, u"  "_s + email);
  ui.setText(u"passwordField"_s, password);
  ASSERT_TRUE(ui.click(u"submitButton"_s));
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return idle() && !controller->state().nodes.isEmpty(); }, 30000))
      << controller->state().statusMessage.value_or(QString()).toStdString();
  ASSERT_NE(ui.item(u"dashboardScreen"_s), nullptr);
  EXPECT_TRUE(ui.saveScreenshot(u"walkthrough-02-dashboard"_s));

  ASSERT_TRUE(ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return controller->state().connection.status == TunnelStatus::connected; }, 30000))
      << controller->state().statusMessage.value_or(QString()).toStdString();
  EXPECT_EQ(proxyMode(), u"'manual'"_s);
  EXPECT_TRUE(QTest::qWaitFor(idle, 20000));
  EXPECT_TRUE(ui.saveScreenshot(u"walkthrough-03-connected"_s));

  ASSERT_TRUE(ui.click(u"manualToggle"_s));
  ASSERT_NE(ui.item(u"nodeTile_"_s + controller->state().nodes.front().tag()), nullptr);
  ui.click(ui.item(u"nodeTile_"_s + controller->state().nodes.front().tag()));
  EXPECT_TRUE(ui.saveScreenshot(u"walkthrough-04-nodes"_s));

  for (const char* tab : {"navAccount", "navNotifications", "navSettings"}) {
    ASSERT_TRUE(ui.click(QString::fromLatin1(tab)));
    EXPECT_TRUE(ui.saveScreenshot(u"walkthrough-05-"_s + QString::fromLatin1(tab).mid(3)));
  }
  ASSERT_TRUE(ui.click(u"navConnect"_s));

  ASSERT_TRUE(QTest::qWaitFor(idle, 20000));
  ASSERT_TRUE(ui.click(u"connectionSwitch"_s));
  ASSERT_TRUE(QTest::qWaitFor(
      [&] { return controller->state().connection.status == TunnelStatus::disconnected; }, 20000));
  EXPECT_NE(proxyMode(), u"'manual'"_s);
  EXPECT_TRUE(ui.saveScreenshot(u"walkthrough-06-disconnected"_s));
}

}  // namespace
}  // namespace nimbo::test
