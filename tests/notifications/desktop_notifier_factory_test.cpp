// The notifier this platform makes talks to the user's session bus, found through
// DBUS_SESSION_BUS_ADDRESS. Here that address is a private bus with a stand-in daemon; the
// process's session bus connection is made once, so this program holds one test only.
#include <gtest/gtest.h>

#include <QDBusConnection>

#include "notifications/desktop_notifier.h"
#include "notifications/fake_notification_daemon.h"
#include "notifications/private_session_bus.h"
#include "support/task_runner.h"

namespace nimbo {
namespace {

TEST(DesktopNotifierFactoryTest, UsesTheSessionBus) {
  test::PrivateSessionBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
  qputenv("DBUS_SESSION_BUS_ADDRESS", bus.address().toUtf8());
  test::FakeNotificationDaemon daemon(bus.connect());
  ASSERT_TRUE(daemon.start());

  const std::shared_ptr<DesktopNotifier> notifier = createDesktopNotifier();
  ASSERT_TRUE(test::run(notifier->initialize()));
  test::run(notifier->show(QStringLiteral("title"), QStringLiteral("body")));
  ASSERT_EQ(daemon.received().size(), 1);
  EXPECT_EQ(daemon.received().first().appName, QStringLiteral("Nimbo Client"));

  // The bus goes away with this test; close the process's connection to it first.
  QDBusConnection::disconnectFromBus(QDBusConnection::sessionBus().name());
}

}  // namespace
}  // namespace nimbo
