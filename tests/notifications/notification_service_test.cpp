// The notification service against a real D-Bus session bus of the test's own, with a stand-in
// notification daemon on it (see fake_notification_daemon.h).
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <memory>

#include "notifications/client_notification_service.h"
#include "notifications/fake_notification_daemon.h"
#include "notifications/freedesktop_notifier.h"
#include "notifications/private_session_bus.h"
#include "notifications/seen_notification_ids.h"
#include "session/session_store.h"
#include "support/task_runner.h"
#include "support/temp_settings.h"

namespace nimbo {
namespace {

using test::FakeNotificationDaemon;
using test::run;

AppNotification notification(const QString& id, bool unread = true) {
  AppNotification item;
  item.id = id;
  item.title = QStringLiteral("title ") + id;
  item.body = QStringLiteral("body ") + id;
  item.unread = unread;
  return item;
}

QList<AppNotification> notifications(const QStringList& ids) {
  QList<AppNotification> items;
  for (const QString& id : ids) items.append(notification(id));
  return items;
}

QStringList titles(const QStringList& ids) {
  QStringList result;
  for (const QString& id : ids) result.append(QStringLiteral("title ") + id);
  return result;
}

class NotificationServiceTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(bus.address().isEmpty()) << bus.error().toStdString();
    ASSERT_TRUE(daemon.start());
  }

  std::unique_ptr<ClientNotificationService> makeService(const QString& path) {
    return std::make_unique<ClientNotificationService>(
        std::make_shared<FreedesktopNotifier>(bus.connect()), path);
  }

  // A service as the controller has it after start-up: initialised, history loaded.
  std::unique_ptr<ClientNotificationService> startedService() {
    auto service = makeService(preferences.path());
    run(service->initialize());
    return service;
  }

  // What a freshly started client reads from the file. The file is parsed again under another
  // name because QSettings keeps what this process wrote in memory per file name.
  QStringList storedIds() {
    const QString copy = preferences.dir() + QStringLiteral("/reread-") +
                         QString::number(++rereads) + QStringLiteral(".ini");
    if (QFile::exists(preferences.path())) QFile::copy(preferences.path(), copy);
    return readSeenNotificationIds(copy);
  }

  bool keyStored() {
    return QSettings(preferences.path(), QSettings::IniFormat).contains(kSeenNotificationIdsKey);
  }

  test::PrivateSessionBus bus;
  FakeNotificationDaemon daemon{bus.connect()};
  test::TempSettings preferences;
  int rereads = 0;
};

// The service lists newest first: each poll shows the three newest of what is new, and the
// rest follow at the next polls.
TEST_F(NotificationServiceTest, ShowsAtMostThreePerPollNewestFirst) {
  auto service = startedService();
  ASSERT_TRUE(service->initialized());
  run(service->prime({}));

  const auto items = notifications({"n5", "n4", "n3", "n2", "n1"});
  run(service->showNewUnread(items));
  EXPECT_EQ(daemon.summaries(), titles({"n5", "n4", "n3"}));
  EXPECT_EQ(storedIds(), QStringList({"n5", "n4", "n3"}));

  run(service->showNewUnread(items));
  EXPECT_EQ(daemon.summaries(), titles({"n5", "n4", "n3", "n2", "n1"}));

  run(service->showNewUnread(items));
  EXPECT_EQ(daemon.received().size(), 5);
  EXPECT_EQ(storedIds(), QStringList({"n5", "n4", "n3", "n2", "n1"}));
  EXPECT_EQ(daemon.received().first().appName, QStringLiteral("Nimbo Client"));
  EXPECT_EQ(daemon.received().first().body, QStringLiteral("body n5"));
}

TEST_F(NotificationServiceTest, ReadNotificationsAreNeverShownNorRecordedByThePoll) {
  auto service = startedService();
  const QList<AppNotification> items = {notification("read-1", false), notification("new-1"),
                                        notification("read-2", false)};
  run(service->showNewUnread(items));
  EXPECT_EQ(daemon.summaries(), titles({"new-1"}));
  EXPECT_EQ(service->seenIds(), QStringList({"new-1"}));

  // Nothing new: the file is not touched.
  QFile::remove(preferences.path());
  run(service->showNewUnread(items));
  EXPECT_FALSE(QFile::exists(preferences.path()));
}

// Notifications that exist when the account loads never pop up, also after a restart.
TEST_F(NotificationServiceTest, PrimedNotificationsStayQuietAcrossRestarts) {
  {
    auto service = startedService();
    run(service->prime({notification("old-unread"), notification("old-read", false)}));
    run(service->showNewUnread({notification("old-unread"), notification("old-read", false)}));
    EXPECT_TRUE(daemon.received().isEmpty());
  }
  EXPECT_EQ(storedIds(), QStringList({"old-unread", "old-read"}));

  auto restarted = startedService();
  EXPECT_EQ(restarted->seenIds(), QStringList({"old-unread", "old-read"}));
  run(restarted->showNewUnread(notifications({"fresh", "old-unread"})));
  EXPECT_EQ(daemon.summaries(), titles({"fresh"}));
}

TEST_F(NotificationServiceTest, HistoryKeepsTheNewest200Ids) {
  auto service = startedService();
  QStringList ids;
  for (int i = 0; i < 250; ++i) ids.append(QStringLiteral("id-%1").arg(i));
  run(service->prime(notifications(ids)));

  const QStringList newest = ids.mid(50);
  EXPECT_EQ(service->seenIds(), newest);
  EXPECT_EQ(storedIds(), newest);

  // A dropped id that is still unread counts as new again; it goes to the end of the history,
  // which pushes out the then oldest one.
  run(service->showNewUnread(notifications({"id-0", "id-50", "id-249"})));
  EXPECT_EQ(daemon.summaries(), titles({"id-0"}));
  const QStringList stored = storedIds();
  ASSERT_EQ(stored.size(), 200);
  EXPECT_EQ(stored.first(), QStringLiteral("id-51"));
  EXPECT_EQ(stored.last(), QStringLiteral("id-0"));
}

// Sign-out forgets the history; at the next sign-in the notifications that are there are
// primed again, not shown.
TEST_F(NotificationServiceTest, ClearSessionForgetsTheHistory) {
  auto service = startedService();
  const auto items = notifications({"a", "b"});
  run(service->prime(items));
  ASSERT_TRUE(keyStored());

  run(service->clearSession());
  EXPECT_TRUE(service->seenIds().isEmpty());
  EXPECT_FALSE(keyStored());
  EXPECT_TRUE(service->initialized());

  run(service->prime(items));
  run(service->showNewUnread(items));
  EXPECT_TRUE(daemon.received().isEmpty());
  EXPECT_EQ(storedIds(), QStringList({"a", "b"}));
}

TEST_F(NotificationServiceTest, MarkSeenKeepsANotificationFromPoppingUp) {
  auto service = startedService();
  run(service->markSeen(QStringLiteral("read-in-app")));
  run(service->showNewUnread(notifications({"read-in-app", "other"})));
  EXPECT_EQ(daemon.summaries(), titles({"other"}));
  EXPECT_EQ(storedIds(), QStringList({"read-in-app", "other"}));
}

TEST_F(NotificationServiceTest, AFailedShowStillCountsAsShown) {
  auto service = startedService();
  daemon.setFailNotify(true);
  EXPECT_NO_THROW(run(service->showNewUnread(notifications({"a"}))));
  EXPECT_EQ(daemon.received().size(), 1);
  EXPECT_EQ(storedIds(), QStringList({"a"}));

  daemon.setFailNotify(false);
  run(service->showNewUnread(notifications({"a"})));
  EXPECT_EQ(daemon.received().size(), 1);
}

// Without a notification daemon the service is off: nothing is shown or recorded, and each
// poll tries again, so a daemon that comes later is picked up.
TEST_F(NotificationServiceTest, NoDaemonTurnsTheServiceOffUntilOneAppears) {
  daemon.stop();
  auto service = startedService();
  EXPECT_FALSE(service->initialized());

  EXPECT_NO_THROW(run(service->showNewUnread(notifications({"a", "b"}))));
  EXPECT_FALSE(service->initialized());
  EXPECT_TRUE(service->seenIds().isEmpty());
  EXPECT_FALSE(keyStored());

  ASSERT_TRUE(daemon.start());
  run(service->showNewUnread(notifications({"a", "b"})));
  EXPECT_TRUE(service->initialized());
  EXPECT_EQ(daemon.summaries(), titles({"a", "b"}));
}

// Priming before the facility was ever started must not replace the stored history.
TEST_F(NotificationServiceTest, PrimeBeforeInitializeKeepsTheStoredHistory) {
  writeSeenNotificationIds(preferences.path(), {QStringLiteral("stored")});
  auto service = makeService(preferences.path());
  run(service->prime(notifications({"primed"})));
  EXPECT_EQ(storedIds(), QStringList({"stored", "primed"}));
}

// A poll that comes while the previous one still waits for the daemon leaves its items to the
// next poll instead of showing them twice.
TEST_F(NotificationServiceTest, OverlappingPollsShowEachNotificationOnce) {
  auto service = startedService();
  daemon.setHoldReplies(true);
  auto first = service->showNewUnread(notifications({"a", "b"}));
  ASSERT_TRUE(test::waitUntil([&] { return daemon.heldReplies() == 1; }));

  run(service->showNewUnread(notifications({"a", "b"})));
  EXPECT_EQ(daemon.received().size(), 1);

  daemon.setHoldReplies(false);
  daemon.releaseReplies();
  run(std::move(first));
  EXPECT_EQ(daemon.summaries(), titles({"a", "b"}));
}

// Signing out while a notification is on its way: the old account's ids do not end up in the
// history of the next session.
TEST_F(NotificationServiceTest, ClearSessionDuringAShowRecordsNothing) {
  auto service = startedService();
  daemon.setHoldReplies(true);
  auto poll = service->showNewUnread(notifications({"a", "b"}));
  ASSERT_TRUE(test::waitUntil([&] { return daemon.heldReplies() == 1; }));

  run(service->clearSession());
  daemon.setHoldReplies(false);
  daemon.releaseReplies();
  run(std::move(poll));
  EXPECT_EQ(daemon.received().size(), 1);
  EXPECT_TRUE(service->seenIds().isEmpty());
  EXPECT_FALSE(keyStored());
}

// An unwritable preferences file is reported to the caller, and the ids stay recorded in
// memory so that nothing pops up twice in this run.
TEST_F(NotificationServiceTest, UnwritablePreferencesAreReportedAndNothingShowsTwice) {
  QFile blocker(preferences.dir() + QStringLiteral("/not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  auto service = makeService(blocker.fileName() + QStringLiteral("/preferences.ini"));
  run(service->initialize());

  EXPECT_THROW(run(service->prime(notifications({"old"}))), PreferencesError);
  EXPECT_THROW(run(service->showNewUnread(notifications({"old", "new"}))), PreferencesError);
  EXPECT_EQ(daemon.summaries(), titles({"new"}));

  // Nothing new any more, so nothing to write either.
  EXPECT_NO_THROW(run(service->showNewUnread(notifications({"old", "new"}))));
  EXPECT_EQ(daemon.received().size(), 1);
}

struct StableIdCase {
  QString text;
  int expected;
};

class StableNotificationIdTest : public testing::TestWithParam<StableIdCase> {};

TEST_P(StableNotificationIdTest, HashesUtf16CodeUnits) {
  EXPECT_EQ(stableNotificationId(GetParam().text), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StableNotificationIdTest,
    testing::Values(StableIdCase{QString(), 1}, StableIdCase{QStringLiteral("a"), 97},
                    StableIdCase{QStringLiteral("ab"), 3687},
                    // A hash of 0 is never handed out.
                    StableIdCase{QString(QChar(0)), 1},
                    // Two code units for a character outside the basic plane.
                    StableIdCase{QStringLiteral("😀"), 0xD83D * 37 + 0xDE00},
                    // Long enough to wrap around 2^31 several times.
                    StableIdCase{QStringLiteral("ntf_0123456789abcdef"), 886460621}));

}  // namespace
}  // namespace nimbo
