// The nimbo_client program as a child process: the first-frame measurement, an orderly end on
// SIGTERM, and the clean-up after an earlier client that was killed while connected.
// Preferences live in a temporary folder; the client stays signed out, so it talks to no
// service.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "core/core_lifetime.h"
#include "core/sing_box_factory.h"
#include "qt_print.h"
#include "support/task_runner.h"
#include "system_proxy/system_proxy_snapshot_store.h"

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

// What a client killed while connected leaves behind: the system proxy pointing at the local
// port with the user's settings saved beside it, and its core recorded as running. The "core"
// is a sleeping child of the test, recorded the way the process controller records its core.
TEST_F(RunnerTest, StartEndsTheCoreAKilledClientLeftAndPutsTheProxyBack) {
  const QString sleepProgram = QStandardPaths::findExecutable(u"sleep"_s);
  if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty() || sleepProgram.isEmpty()) {
    GTEST_SKIP() << "no gsettings or sleep";
  }
  // The same desktop settings for this process (which switches the proxy on) and the client.
  const QByteArray configHome = QFile::encodeName(home.filePath(u"config"_s));
  qputenv("XDG_CONFIG_HOME", configHome);
  qputenv("GSETTINGS_BACKEND", "keyfile");
  qputenv("XDG_CURRENT_DESKTOP", "GNOME");
  QProcessEnvironment environment = client.processEnvironment();
  environment.insert(u"GSETTINGS_BACKEND"_s, u"keyfile"_s);
  environment.insert(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
  client.setProcessEnvironment(environment);
  const auto proxyMode = [] {
    QProcess gsettings;
    gsettings.start(u"gsettings"_s, {u"get"_s, u"org.gnome.system.proxy"_s, u"mode"_s});
    gsettings.waitForFinished(10000);
    return QString::fromUtf8(gsettings.readAllStandardOutput()).trimmed();
  };
  if (proxyMode() != u"'none'"_s) GTEST_SKIP() << "gsettings-desktop-schemas is not installed";

  const QString prefs = home.filePath(u"prefs.ini"_s);
  {
    const auto proxy = createDesktopSystemProxy(prefs);
    ASSERT_EQ(test::run(proxy->enable(u"127.0.0.1"_s, 7897)), std::nullopt);
  }  // dropped without a restore, as by a kill
  ASSERT_EQ(proxyMode(), u"'manual'"_s);
  QProcess core;
  core.start(sleepProgram, {u"60"_s});
  ASSERT_TRUE(core.waitForStarted(5000));
  const auto identity = identifyProcess(core.processId());
  ASSERT_TRUE(identity.has_value());
  ASSERT_TRUE(SystemProxySnapshotStore(prefs).saveCore(
      Json{{"pid", core.processId()},
           {"core", {{"started", identity->startTime}, {"program", identity->program}}},
           {"client_pid", 999999},
           {"client", {{"started", "1"}, {"program", "/nonexistent/nimbo_client"}}}}));

  client.start(program, {});
  ASSERT_TRUE(client.waitForStarted());
  EXPECT_TRUE(core.state() == QProcess::NotRunning || core.waitForFinished(15000))
      << "the leftover core still runs";
  EXPECT_TRUE(QTest::qWaitFor([&] { return proxyMode() == u"'none'"_s; }, 15000))
      << "the user's proxy settings were not put back";
  EXPECT_FALSE(SystemProxySnapshotStore(prefs).loadCore().has_value());
  ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
  EXPECT_TRUE(client.waitForFinished(10000));
  if (core.state() != QProcess::NotRunning) core.kill();
}

}  // namespace
}  // namespace nimbo
