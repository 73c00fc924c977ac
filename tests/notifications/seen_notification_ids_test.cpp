// The seen-id history in the preferences file: it must come back as the same list after a
// restart, whatever the INI format makes of short lists and odd texts.
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>

#include "notifications/seen_notification_ids.h"
#include "session/session_store.h"
#include "support/temp_settings.h"

namespace nimbo {
namespace {

// QSettings keeps what this process wrote in memory per file name; a copy under a new name is
// parsed from its text, as the next start of the client would.
QStringList rereadFromText(const test::TempSettings& preferences, const QString& name) {
  const QString copy = preferences.dir() + QLatin1Char('/') + name;
  EXPECT_TRUE(QFile::copy(preferences.path(), copy));
  return readSeenNotificationIds(copy);
}

class SeenIdsRoundTripTest : public testing::TestWithParam<QStringList> {};

TEST_P(SeenIdsRoundTripTest, ReadsBackTheSameList) {
  test::TempSettings preferences;
  writeSeenNotificationIds(preferences.path(), GetParam());
  EXPECT_EQ(readSeenNotificationIds(preferences.path()), GetParam());
  EXPECT_EQ(rereadFromText(preferences, QStringLiteral("copy.ini")), GetParam());
}

INSTANTIATE_TEST_SUITE_P(
    Lists, SeenIdsRoundTripTest,
    testing::Values(QStringList(), QStringList{QStringLiteral("ntf_1")}, QStringList{QString()},
                    QStringList{QStringLiteral("a,b")}, QStringList{QStringLiteral("@Invalid()")},
                    QStringList{QStringLiteral("ntf_1"), QStringLiteral("ntf_2")},
                    QStringList{QStringLiteral(" padded "), QStringLiteral("quote\"d"),
                                QStringLiteral("line\nbreak"), QStringLiteral("通知-1"),
                                QStringLiteral("semi;colon"), QStringLiteral("back\\slash")}));

TEST(SeenIdsStoreTest, MissingKeyReadsAsEmpty) {
  test::TempSettings preferences;
  EXPECT_TRUE(readSeenNotificationIds(preferences.path()).isEmpty());
}

// The file is shared with the session store: writing or removing the history leaves the other
// keys alone.
TEST(SeenIdsStoreTest, LeavesTheOtherKeysAlone) {
  test::TempSettings preferences;
  preferences.open()->setValue(QStringLiteral("nimbo.baseUrl"),
                               QStringLiteral("https://portal.example"));
  writeSeenNotificationIds(preferences.path(), {QStringLiteral("a")});
  removeSeenNotificationIds(preferences.path());

  QFile::copy(preferences.path(), preferences.dir() + QStringLiteral("/copy.ini"));
  QSettings reread(preferences.dir() + QStringLiteral("/copy.ini"), QSettings::IniFormat);
  EXPECT_EQ(reread.value(QStringLiteral("nimbo.baseUrl")).toString(),
            QStringLiteral("https://portal.example"));
  EXPECT_FALSE(reread.contains(kSeenNotificationIdsKey));
}

TEST(SeenIdsStoreTest, UnwritableFileThrows) {
  test::TempSettings preferences;
  QFile blocker(preferences.dir() + QStringLiteral("/not-a-folder"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  const QString path = blocker.fileName() + QStringLiteral("/preferences.ini");
  EXPECT_THROW(writeSeenNotificationIds(path, {QStringLiteral("a")}), PreferencesError);
}

TEST(SeenNotificationIdsTest, KeepsFirstPlaceOfRepeatsAndDropsOldestFirst) {
  SeenNotificationIds ids({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("a")});
  EXPECT_EQ(ids.ids(), QStringList({"a", "b"}));

  ids.add(QStringLiteral("a"));
  ids.add(QStringLiteral("c"));
  EXPECT_EQ(ids.ids(), QStringList({"a", "b", "c"}));

  ids.keepNewest(2);
  EXPECT_EQ(ids.ids(), QStringList({"b", "c"}));
  EXPECT_FALSE(ids.contains(QStringLiteral("a")));
  // A dropped id can come back, at the end.
  ids.add(QStringLiteral("a"));
  EXPECT_EQ(ids.ids(), QStringList({"b", "c", "a"}));
}

}  // namespace
}  // namespace nimbo
