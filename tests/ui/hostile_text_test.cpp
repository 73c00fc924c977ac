// Service text on the screens is shown as text. A notification whose title holds markup must not
// be laid out as rich text: an <img> in it would be fetched from a server of the sender's choice
// (telling it who reads the notice, and when), and tags could dress the notice up as something
// else. Real parts: the testbed service over HTTPS, the real controller, the real screens, and a
// loopback server standing in for the sender's image host.
#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTest>

#include "controller/client_controller.h"
#include "network/trusted_roots.h"
#include "quick_harness.h"
#include "secrets/aes_gcm_token_protector.h"
#include "support/quiet_notifier.h"
#include "support/task_runner.h"
#include "support/temp_settings.h"
#include "support/testbed_service.h"
#include "ui/client_backend.h"
#include "wiring/client_wiring.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

TEST(HostileTextTest, MarkupInANotificationIsShownAsTextAndFetchesNothing) {
  installTrustedRoots();
  TestbedService testbed;
  ASSERT_TRUE(testbed.running());
  TempSettings prefs;
  const QString email = u"markup@nimbo.example"_s;
  testbed.createActiveAccount(email, u"correct horse 1"_s);

  // The sender's image host: every connection to it is a fetch the markup caused.
  QTcpServer imageHost;
  ASSERT_TRUE(imageHost.listen(QHostAddress::LocalHost));
  int fetches = 0;
  QObject::connect(&imageHost, &QTcpServer::newConnection, [&] {
    while (QTcpSocket* socket = imageHost.nextPendingConnection()) {
      ++fetches;
      socket->close();
    }
  });
  const QString image = u"http://127.0.0.1:"_s + QString::number(imageHost.serverPort());
  const QString title = u"<img src=\""_s + image + u"/title.png\"><b>维护</b>"_s;
  const QString body = u"<h1>Big</h1><img src=\""_s + image + u"/body.png\">&amp;"_s;
  const QString label = u"<img src=\""_s + image + u"/label.png\">打开"_s;
  const auto added =
      testbed.control(u"/testbed/notifications"_s,
                      Json{{"email", email.toStdString()},
                           {"title", title.toStdString()},
                           {"body", body.toStdString()},
                           {"action_label", label.toStdString()},
                           {"action_url", (testbed.baseUrl() + u"/status"_s).toStdString()}});
  ASSERT_EQ(added.status, 200) << added.body.dump();
  const QString id = QString::fromStdString(added.body["id"].get<std::string>());

  ClientWiring wiring;
  wiring.preferencesPath = prefs.path();
  wiring.tokenProtector = std::make_shared<AesGcmTokenProtector>(
      AesGcmTokenProtector::Options{prefs.dir() + u"/keys/token.key"_s, nullptr});
  wiring.notifier = std::make_shared<QuietNotifier>();
  ClientControllerDeps deps = wireClientController(wiring);
  deps.probeLimits = LatencyProbeLimits{12, 1, 0ms};
  ClientController controller(std::move(deps));
  ControllerBackend backend(controller);
  PromptQueue prompts;
  QuickHarness ui(backend, &prompts);
  ASSERT_TRUE(ui.loaded());
  run(controller.start());
  run(controller.login(testbed.baseUrl(), email, u"correct horse 1"_s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return controller.state().notifications.size() == 1; }, 30000))
      << (controller.state().notice
              ? noticeText(*controller.state().notice, AppLocale::zh).toStdString()
              : std::string());

  ASSERT_TRUE(ui.click(u"navNotifications"_s));
  ASSERT_TRUE(QTest::qWaitFor([&] { return ui.visible(u"notificationTitle_"_s + id); }, 10000));
  // Long enough for an image request to be made and reach the host.
  ui.settle(1000);
  EXPECT_TRUE(ui.saveScreenshot(u"hostile-notification"_s));

  EXPECT_EQ(fetches, 0) << "the notification's markup fetched an image";
  for (const QString& name : {u"notificationTitle_"_s, u"notificationBody_"_s}) {
    QObject* item = ui.find(name + id);
    ASSERT_NE(item, nullptr) << name.toStdString();
    EXPECT_EQ(item->property("textFormat").toInt(), Qt::PlainText) << name.toStdString();
  }
  EXPECT_EQ(ui.text(u"notificationTitle_"_s + id), title);
  EXPECT_EQ(ui.text(u"notificationBody_"_s + id), body);
}

}  // namespace
}  // namespace nimbo::test
