// The freedesktop backend against a real D-Bus session bus of the test's own, with a stand-in
// notification daemon on it (see fake_notification_daemon.h).
#include <gtest/gtest.h>

#include "notifications/fake_notification_daemon.h"
#include "notifications/freedesktop_notifier.h"
#include "notifications/private_session_bus.h"
#include "support/task_runner.h"

namespace nimbo {
namespace {

using test::FakeNotificationDaemon;
using test::run;

// Gives a test its own bus. Daemons and notifiers are locals of the test body, so they are
// destroyed before the bus member, and the daemon can still give up its name on a live connection.
class FreedesktopNotifierTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString(); }

  test::PrivateSessionBus bus;
};

TEST_F(FreedesktopNotifierTest, SendsOneNotifyCallPerNotification) {
  FakeNotificationDaemon daemon(bus.connect());
  // Has to come before initialize(), which fails while nobody owns the name.
  ASSERT_TRUE(daemon.start());
  FreedesktopNotifier notifier(bus.connect());
  ASSERT_TRUE(run(notifier.initialize()));

  run(notifier.show(QStringLiteral("套餐即将到期"), QStringLiteral("还剩 3 天")));
  ASSERT_EQ(daemon.received().size(), 1);
  const test::ReceivedNotification& sent = daemon.received().first();
  EXPECT_EQ(sent.appName, QStringLiteral("Nimbo Client"));
  // In the notification protocol, 0 asks for a new notification instead of replacing an earlier
  // one.
  EXPECT_EQ(sent.replacesId, 0u);
  EXPECT_EQ(sent.appIcon, FreedesktopNotifier::kIconName);
  EXPECT_EQ(sent.summary, QStringLiteral("套餐即将到期"));
  EXPECT_EQ(sent.body, QStringLiteral("还剩 3 天"));
  EXPECT_TRUE(sent.actions.isEmpty());
  EXPECT_EQ(sent.expireTimeout, FreedesktopNotifier::kExpireTimeout);
}

// One kind of daemon: the capabilities it announces and the body it should then receive. The name
// becomes part of the test's name, so gtest allows only letters, digits and underscores in it.
struct MarkupCase {
  const char* name;
  QStringList capabilities;
  QString expectedBody;
};

class FreedesktopMarkupTest : public FreedesktopNotifierTest,
                              public testing::WithParamInterface<MarkupCase> {};

// The service's text is plain text: a daemon that reads markup gets it escaped, so that
// "<" and "&" show as they are.
TEST_P(FreedesktopMarkupTest, BodyArrivesAsPlainText) {
  FakeNotificationDaemon daemon(bus.connect(), GetParam().capabilities);
  ASSERT_TRUE(daemon.start());
  FreedesktopNotifier notifier(bus.connect());
  ASSERT_TRUE(run(notifier.initialize()));

  run(notifier.show(QStringLiteral("<b>title</b>"), QStringLiteral("<b>5 GB</b> & <a>more")));
  ASSERT_EQ(daemon.received().size(), 1);
  // The title is expected unescaped in both cases, because body-markup concerns the body alone.
  EXPECT_EQ(daemon.received().first().summary, QStringLiteral("<b>title</b>"));
  EXPECT_EQ(daemon.received().first().body, GetParam().expectedBody);
}

// Both cases send the same text, and only the announced body-markup changes the outcome. The
// expected text also pins down that the ampersands of the inserted entities are not escaped a
// second time.
INSTANTIATE_TEST_SUITE_P(
    Daemons, FreedesktopMarkupTest,
    testing::Values(
        MarkupCase{"PlainBody", {QStringLiteral("body")}, QStringLiteral("<b>5 GB</b> & <a>more")},
        MarkupCase{"MarkupBody",
                   {QStringLiteral("body"), QStringLiteral("body-markup")},
                   QStringLiteral("&lt;b&gt;5 GB&lt;/b&gt; &amp; &lt;a&gt;more")}),
    [](const testing::TestParamInfo<MarkupCase>& info) { return info.param.name; });

TEST_F(FreedesktopNotifierTest, NoDaemonOnTheBusFailsToInitialize) {
  FreedesktopNotifier notifier(bus.connect());
  EXPECT_FALSE(run(notifier.initialize()));
}

TEST_F(FreedesktopNotifierTest, NoBusFailsToInitialize) {
  // The socket path does not exist, so this yields a connection that is not connected.
  FreedesktopNotifier notifier(QDBusConnection::connectToBus(
      QStringLiteral("unix:path=/nonexistent/nimbo-test-bus"), QStringLiteral("nimbo-no-bus")));
  EXPECT_FALSE(run(notifier.initialize()));
  // Qt keeps named connections in a process-wide table until they are removed by name.
  QDBusConnection::disconnectFromBus(QStringLiteral("nimbo-no-bus"));
}

TEST_F(FreedesktopNotifierTest, RefusedOrVanishedDaemonMakesShowThrow) {
  FakeNotificationDaemon daemon(bus.connect());
  ASSERT_TRUE(daemon.start());
  FreedesktopNotifier notifier(bus.connect());
  ASSERT_TRUE(run(notifier.initialize()));

  // The daemon still owns its name here and answers with an error.
  daemon.setFailNotify(true);
  EXPECT_THROW(run(notifier.show(QStringLiteral("t"), QStringLiteral("b"))), DesktopNotifierError);

  // Now the name has no owner, so the call fails although initialize() succeeded earlier.
  daemon.stop();
  EXPECT_THROW(run(notifier.show(QStringLiteral("t"), QStringLiteral("b"))), DesktopNotifierError);
}

}  // namespace
}  // namespace nimbo
