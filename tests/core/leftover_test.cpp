// The start-up step that ends a local core a killed client left behind. The "core" here is a
// real child process of the test (sleep) recorded the way the process controller records its
// core; which process is ended, and which never, is decided by the recorded identities alone.
#include "core/leftover_core.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "core/core_lifetime.h"
#include "support/task_runner.h"
#include "support/temp_settings.h"

namespace nimbo {
namespace {

Json identityJson(const ProcessIdentity& identity) {
  return Json{{"started", identity.startTime}, {"program", identity.program}};
}

struct Processes {
  ProcessIdentity core;
  std::int64_t corePid = 0;
  ProcessIdentity client;
  std::int64_t clientPid = 0;
};

struct LeftoverCase {
  const char* name;
  // Bends the record of the running core and its client.
  std::function<void(Processes&)> bend;
  // The recorded client runs.
  bool clientRuns;
  bool ended;
};

void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class LeftoverCoreTest : public testing::TestWithParam<LeftoverCase> {
 protected:
  void SetUp() override {
    sleepProgram = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleepProgram.isEmpty()) GTEST_SKIP() << "no sleep program";
  }
  void TearDown() override {
    for (QProcess* process : {&core, &client}) {
      if (process->state() != QProcess::NotRunning) {
        process->kill();
        process->waitForFinished(5000);
      }
    }
  }

  void startSleeping(QProcess& process) {
    process.start(sleepProgram, {QStringLiteral("60")});
    ASSERT_TRUE(process.waitForStarted(5000));
  }

  QString sleepProgram;
  QProcess core;
  QProcess client;
  test::TempSettings prefs;
};

TEST_P(LeftoverCoreTest, EndsOnlyOurCoreWhoseClientHasEnded) {
  const LeftoverCase& param = GetParam();
  startSleeping(core);
  Processes recorded;
  recorded.corePid = core.processId();
  ASSERT_TRUE(identifyProcess(recorded.corePid).has_value());
  recorded.core = *identifyProcess(recorded.corePid);
  if (param.clientRuns) {
    startSleeping(client);
    recorded.clientPid = client.processId();
    recorded.client = *identifyProcess(recorded.clientPid);
  } else {
    // A client that has ended: whatever runs under its id now is another program.
    recorded.clientPid = 999999;
    recorded.client = ProcessIdentity{"1", "/nonexistent/nimbo"};
  }
  param.bend(recorded);
  // The folder the core's configuration was in.
  QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/nimbo_client_sing_box_XXXXXX"));
  folder.setAutoRemove(false);
  const SystemProxySnapshotStore store(prefs.path());
  ASSERT_TRUE(store.saveCore(Json{{"pid", recorded.corePid},
                                  {"core", identityJson(recorded.core)},
                                  {"folder", folder.path().toStdString()},
                                  {"client_pid", recorded.clientPid},
                                  {"client", identityJson(recorded.client)}}));

  test::run(endLeftoverCore(prefs.path()));

  if (param.ended) {
    EXPECT_TRUE(core.state() == QProcess::NotRunning || core.waitForFinished(5000))
        << "the recorded core still runs";
  } else {
    EXPECT_EQ(core.state(), QProcess::Running) << "a process that is not ours was ended";
  }
  // Once the recorded core is gone (ended now, or long before when its id runs another
  // program), its folder and record go too; both stay while the client that owns it runs.
  EXPECT_EQ(QDir(folder.path()).exists(), param.clientRuns);
  EXPECT_EQ(store.loadCore().has_value(), param.clientRuns);
  QDir(folder.path()).removeRecursively();
}

INSTANTIATE_TEST_SUITE_P(
    Records, LeftoverCoreTest,
    testing::Values(LeftoverCase{"OursAfterItsClientEnded", [](Processes&) {}, false, true},
                    LeftoverCase{"SameIdStartedLater",
                                 [](Processes& p) { p.core.startTime = "1" + p.core.startTime; },
                                 false, false},
                    LeftoverCase{"SameIdOtherProgram",
                                 [](Processes& p) { p.core.program = "/opt/other/sing-box"; },
                                 false, false},
                    LeftoverCase{"ItsClientStillRuns", [](Processes&) {}, true, false},
                    // A controller of this very process runs it.
                    LeftoverCase{"RecordedByThisProcess",
                                 [](Processes& p) {
                                   p.clientPid = currentProcessId();
                                   p.client = *identifyProcess(p.clientPid);
                                 },
                                 true, false}),
    [](const testing::TestParamInfo<LeftoverCase>& info) { return std::string(info.param.name); });

// The identity is checked on the process being ended, not on whatever had the id a moment
// before: a process whose identity differs from the one asked for is left running.
TEST_F(LeftoverCoreTest, EndingChecksTheIdentityOnTheProcessItEnds) {
  struct Case {
    const char* name;
    std::function<void(ProcessIdentity&)> bend;
    bool ended;
  };
  const Case cases[] = {
      {"same process", [](ProcessIdentity&) {}, true},
      {"started at another time", [](ProcessIdentity& i) { i.startTime += "0"; }, false},
      {"another program", [](ProcessIdentity& i) { i.program = "/opt/other/sing-box"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QProcess process;
    startSleeping(process);
    const std::optional<ProcessIdentity> actual = identifyProcess(process.processId());
    ASSERT_TRUE(actual.has_value());
    ProcessIdentity asked = *actual;
    c.bend(asked);
    EXPECT_EQ(endProcessNow(process.processId(), asked), c.ended);
    if (c.ended) {
      EXPECT_TRUE(process.waitForFinished(5000));
    } else {
      EXPECT_EQ(process.state(), QProcess::Running);
      process.kill();
      process.waitForFinished(5000);
    }
  }
}

TEST(LeftoverCoreRecord, AFolderOutsideTheTemporaryFolderIsNeverRemoved) {
  test::TempSettings prefs;
  QTemporaryDir elsewhere;
  const QString planted = elsewhere.path() + QStringLiteral("/nimbo_client_sing_box_x");
  ASSERT_TRUE(QDir().mkpath(planted));
  const SystemProxySnapshotStore store(prefs.path());
  ASSERT_TRUE(store.saveCore(Json{{"pid", 999999},
                                  {"core", identityJson({"1", "/nonexistent/sing-box"})},
                                  {"folder", planted.toStdString()},
                                  {"client_pid", 999998},
                                  {"client", identityJson({"1", "/nonexistent/nimbo"})}}));
  test::run(endLeftoverCore(prefs.path()));
  EXPECT_TRUE(QDir(planted).exists());
  EXPECT_FALSE(store.loadCore().has_value());
}

}  // namespace
}  // namespace nimbo
