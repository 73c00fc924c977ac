// Starting the client at login on Linux: the XDG autostart entry in a temporary configuration
// folder, written, checked by the desktop entry validator when it is installed, and removed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/task_runner.h"
#include "system_proxy/login_start.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

QString readText(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

class XdgAutostartTest : public testing::Test {
 protected:
  QTemporaryDir home;
  QString configHome() const { return home.filePath(u"config"_s); }
};

TEST_F(XdgAutostartTest, OnWritesAHiddenStartEntryAndOffRemovesIt) {
  XdgAutostart start(configHome(), u"/usr/libexec/nimbo-client/nimbo_client"_s);
  EXPECT_FALSE(test::run(start.isEnabled()));
  ASSERT_EQ(test::run(start.setEnabled(true)), QString());
  EXPECT_EQ(start.entryPath(), configHome() + u"/autostart/nimbo-client.desktop"_s);
  const QString entry = readText(start.entryPath());
  EXPECT_TRUE(entry.contains(u"\nExec=\"/usr/libexec/nimbo-client/nimbo_client\" --hidden\n"_s))
      << entry.toStdString();
  EXPECT_TRUE(test::run(start.isEnabled()));

  // Turning it on again rewrites the same entry.
  ASSERT_EQ(test::run(start.setEnabled(true)), QString());
  EXPECT_EQ(readText(start.entryPath()), entry);

  ASSERT_EQ(test::run(start.setEnabled(false)), QString());
  EXPECT_FALSE(QFile::exists(start.entryPath()));
  EXPECT_FALSE(test::run(start.isEnabled()));
  // Off when already off is no failure.
  EXPECT_EQ(test::run(start.setEnabled(false)), QString());
}

// Program paths with the characters a desktop entry's Exec reserves: the entry stays valid and
// names the program exactly.
class ExecQuotingTest : public XdgAutostartTest,
                        public testing::WithParamInterface<std::pair<QString, QString>> {};

TEST_P(ExecQuotingTest, EntryNamesTheProgramExactly) {
  const auto& [program, exec] = GetParam();
  XdgAutostart start(configHome(), program);
  ASSERT_EQ(test::run(start.setEnabled(true)), QString());
  const QString entry = readText(start.entryPath());
  EXPECT_TRUE(entry.contains(u"\nExec="_s + exec + u" --hidden\n"_s)) << entry.toStdString();
  const QString validator = QStandardPaths::findExecutable(u"desktop-file-validate"_s);
  if (validator.isEmpty()) return;
  QProcess check;
  check.start(validator, {start.entryPath()});
  ASSERT_TRUE(check.waitForFinished(30000));
  EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardOutput().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ExecQuotingTest,
    testing::Values(
        std::pair{u"/opt/nimbo client/nimbo_client"_s, u"\"/opt/nimbo client/nimbo_client\""_s},
        std::pair{u"/opt/100%/nimbo_client"_s, u"\"/opt/100%%/nimbo_client\""_s},
        std::pair{u"/opt/$x`y\"z/nimbo_client"_s, u"\"/opt/\\\\$x\\\\`y\\\\\"z/nimbo_client\""_s},
        std::pair{u"/opt/a\\b/nimbo_client"_s, u"\"/opt/a\\\\\\\\b/nimbo_client\""_s}));

TEST_F(XdgAutostartTest, UnwritableFolderIsReportedAndNothingChanges) {
  // A file where the autostart folder should be: the entry cannot be written.
  QDir().mkpath(configHome());
  QFile blocker(configHome() + u"/autostart"_s);
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  XdgAutostart start(configHome(), u"/usr/bin/nimbo_client"_s);
  const QString error = test::run(start.setEnabled(true));
  EXPECT_FALSE(error.isEmpty());
  EXPECT_FALSE(test::run(start.isEnabled()));
}

}  // namespace
}  // namespace nimbo
