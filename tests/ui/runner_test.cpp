// The nimbo_client program as a child process: the first-frame measurement and an orderly end
// on SIGTERM. Preferences live in a temporary folder; the client stays signed out, so it talks
// to no service.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "qt_print.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

class RunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    program = qEnvironmentVariable("NIMBO_CLIENT_PROGRAM");
    ASSERT_FALSE(program.isEmpty()) << "NIMBO_CLIENT_PROGRAM is not set";
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"NIMBO_PREFERENCES_PATH"_s, home.filePath(u"prefs.ini"_s));
    environment.insert(u"XDG_CONFIG_HOME"_s, home.filePath(u"config"_s));
    environment.insert(u"HOME"_s, home.path());
    environment.remove(u"XDG_CURRENT_DESKTOP"_s);
    environment.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
    client.setProcessEnvironment(environment);
  }
  void TearDown() override {
    if (client.state() != QProcess::NotRunning) {
      client.kill();
      client.waitForFinished(5000);
    }
  }

  QString program;
  QTemporaryDir home;
  QProcess client;
};

TEST_F(RunnerTest, QuitAfterFirstFramePrintsTheTimeToIt) {
  client.start(program, {u"--quit-after-first-frame"_s});
  ASSERT_TRUE(client.waitForFinished(30000)) << client.readAllStandardError().toStdString();
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0);
  const QString output = QString::fromUtf8(client.readAllStandardOutput());
  const QRegularExpressionMatch match =
      QRegularExpression(u"^first frame after (\\d+) ms$"_s, QRegularExpression::MultilineOption)
          .match(output);
  ASSERT_TRUE(match.hasMatch()) << output.toStdString();
  EXPECT_GT(match.captured(1).toInt(), 0);
  // Once, even when more frames are drawn before the program ends.
  EXPECT_EQ(output.count(u"first frame after"_s), 1) << output.toStdString();
}

TEST_F(RunnerTest, TerminationEndsTheClientThroughItsCleanup) {
  client.start(program, {});
  ASSERT_TRUE(client.waitForStarted());
  // Let it show its window and load the stored session.
  client.waitForFinished(2500);
  ASSERT_EQ(client.state(), QProcess::Running) << client.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  ASSERT_TRUE(client.waitForFinished(10000));
  EXPECT_EQ(client.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(client.exitCode(), 0);
  EXPECT_TRUE(client.readAllStandardError().contains("stopping before exit"));
}

}  // namespace
}  // namespace nimbo
