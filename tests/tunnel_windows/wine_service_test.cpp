// The Windows tunnel service end to end under Wine: nimbo_tunnel_service.exe, nimbo_tunnelctl.exe,
// the stand-in core and the suite's pipe probe, cross-built with mingw-w64 and laid out as an
// installation in a private Wine prefix. The service is installed into Wine's service manager,
// serves its named pipe, supervises the core, answers the runner's channel methods and is removed
// again. The steps share one prefix and one wineserver and run in the order they are written;
// every Wine command has a hard time limit, so a stuck Wine fails the step instead of hanging the
// run, and the prefix's wineserver is ended and the prefix removed at the end.
#include <gtest/gtest.h>

#include <QFile>
#include <QThread>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "tunnel_windows/wine_installation.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;
using Json = nlohmann::ordered_json;

const std::string kServiceCopyPath = R"(C:\ProgramData\NimboClient\sing-box-config.json)";
const std::string kModeLabel = "Windows Service TUN 模式";

// How the runner's client turns away a pipe that is not the system's.
constexpr const char* kOwnerRefusal = "The pipe does not belong to the system.";

// The core configuration the tunnel starts with: the TUN inbound the client generates.
Json TunnelConfig() {
  return Json::parse(
      R"({"log":{"level":"info","timestamp":true},
          "inbounds":[{"type":"tun","tag":"tun-in","interface_name":"NimboTunnel",
                       "address":["172.19.0.1/30"],"mtu":1500,"auto_route":true,
                       "strict_route":false,"stack":"mixed"}],
          "outbounds":[{"type":"direct","tag":"direct"}],"route":{"final":"direct"}})");
}

// A configuration the core itself refuses: it exits at once with its message.
Json EarlyExitConfig() {
  Json config = TunnelConfig();
  config["route"]["final"] = "nowhere";
  return config;
}

constexpr const char* kEarlyExitReply = "error\nsing-box exited early (code 1).\n";
constexpr const char* kEarlyExitMessage = "default outbound not found: nowhere";

QByteArray StartRequest(const QString& config, const QString& core) {
  return ("start\n" + config + u"\n"_s + core + u"\nnode-a\n"_s).toUtf8();
}

// The access entries of an SDDL access list as SID -> set of two-letter rights: Wine keeps the
// generic rights in the order it likes ("GWGR" for "GRGW").
std::map<std::string, std::set<std::string>> AccessEntries(const std::string& sddl) {
  std::map<std::string, std::set<std::string>> entries;
  const std::size_t dacl = sddl.find("D:");
  std::size_t at = dacl == std::string::npos ? sddl.size() : dacl;
  while ((at = sddl.find('(', at)) != std::string::npos) {
    const std::size_t end = sddl.find(')', at);
    if (end == std::string::npos) break;
    std::vector<std::string> fields;
    std::size_t start = at + 1;
    while (true) {
      const std::size_t semicolon = sddl.find(';', start);
      if (semicolon >= end) break;
      fields.push_back(sddl.substr(start, semicolon - start));
      start = semicolon + 1;
    }
    fields.push_back(sddl.substr(start, end - start));
    if (fields.size() == 6) {
      std::set<std::string> rights;
      if (fields[2].rfind("0x", 0) == 0) {
        rights.insert(fields[2]);  // a mask that has no letters: one number
      } else {
        for (std::size_t i = 0; i + 1 < fields[2].size(); i += 2) {
          rights.insert(fields[2].substr(i, 2));
        }
      }
      entries[fields[0] + ":" + fields[5]] = rights;
    }
    at = end;
  }
  return entries;
}

class WineTunnelServiceTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { wine_ = new WineInstallation; }
  static void TearDownTestSuite() {
    delete wine_;
    wine_ = nullptr;
  }

  void SetUp() override {
    if (!wine_->skipReason.isEmpty()) GTEST_SKIP() << wine_->skipReason.toStdString();
    ASSERT_TRUE(wine_->failure.isEmpty()) << wine_->failure.toStdString();
    // Every later step needs the installed service; without it they would only wait out their
    // limits.
    ASSERT_FALSE(installFailed_) << "the service was not installed and started: see "
                                    "InstallRegistersTheServiceAndStartsIt";
  }

  void TearDown() override {
    const std::string step = testing::UnitTest::GetInstance()->current_test_info()->name();
    if (step == "InstallRegistersTheServiceAndStartsIt" && HasFailure()) installFailed_ = true;
  }

  // windowsServiceStatus until `done` holds for its value, for at most `rounds` tries. The
  // service manager lives inside Wine and tells its state only when asked, hence the rounds.
  static Answer StatusUntil(const std::function<bool(const Answer&)>& done, int rounds = 30) {
    Answer value;
    for (int round = 0; round < rounds; ++round) {
      const auto answer = wine_->TunnelCtl({u"windowsServiceStatus"_s});
      if (answer && answer->value("ok", false)) {
        value = (*answer)["value"];
        if (done(value)) break;
      }
      QThread::msleep(1000);
    }
    return value;
  }

  // Whether `done` holds within `limitMs`: a process of the prefix ends a moment after the
  // service manager has reported it stopped. The conditions read the prefix's process list,
  // which signals nothing, so it is read again every 100 ms.
  static bool Eventually(const std::function<bool()>& done, int limitMs = 10000) {
    for (int waited = 0; !done(); waited += 100) {
      if (waited >= limitMs) return false;
      QThread::msleep(100);
    }
    return true;
  }

  static Answer RunningStatus() {
    return StatusUntil([](const Answer& value) {
      return value.value("installed", false) && value.value("running", false) &&
             value.value("ready", false);
    });
  }

  // The reply of one request through the pipe; empty (and the step failed) when there was none.
  static std::string Exchange(const QByteArray& request) {
    const Finished run = wine_->Exchange(request);
    EXPECT_TRUE(run.succeeded()) << run.describe();
    return run.text();
  }

  static std::string StartThroughPipe(const Json& config) {
    const QString path = wine_->WriteWindowsFile(u"用户 files/tunnel.json"_s,
                                                 QByteArray::fromStdString(config.dump()));
    return Exchange(StartRequest(path, kCorePath));
  }

  static std::string CoreLog() {
    QFile log(wine_->CoreLog());
    return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string();
  }

  // startTunnel through nimbo_tunnelctl, as the runner does it.
  static Answer StartThroughClient(const Json& config, Finished* run) {
    const QString path =
        wine_->WriteWindowsFile(u"client.json"_s, QByteArray::fromStdString(config.dump()));
    const auto answer =
        wine_->TunnelCtl({u"startTunnel"_s, u"--config"_s, path, u"--node"_s, u"node-a"_s}, run);
    return answer ? *answer : Answer();
  }

  // Whether the runner's client turned the service's pipe away for its owner. Wine runs every
  // process as its one user, so the service's pipe never belongs to LocalSystem there; the check
  // is right to refuse it, and what depends on it cannot run under Wine.
  static bool RefusedForOwner(const std::string& message) {
    return message.find(kOwnerRefusal) != std::string::npos;
  }

  static std::string OwnerSkip(const std::string& answer) {
    return "Wine runs the service as its one user, so its pipe is owned by " +
           (pipeOwner_.empty() ? std::string("that user") : pipeOwner_) +
           ", not LocalSystem or the Administrators, and the runner's client rightly refuses it; "
           "the rest of this step needs a real Windows service account. Answer: " +
           answer;
  }

  static inline WineInstallation* wine_ = nullptr;
  static inline bool installFailed_ = false;
  static inline std::string pipeOwner_;
};

TEST_F(WineTunnelServiceTest, InstallRegistersTheServiceAndStartsIt) {
  const Finished install = wine_->Service(u"--install"_s);
  ASSERT_TRUE(install.succeeded()) << install.describe();

  // Wine adds values of its own (PreshutdownTimeout); these are the ones the installer sets.
  const std::map<std::string, std::string> expected{
      {"DisplayName", "Nimbo Tunnel Service"},
      {"ErrorControl", "0x1"},  // normal
      {"ImagePath", "\"" + kInstallFolder.toStdString() + "\\nimbo_tunnel_service.exe\""},
      {"ObjectName", "LocalSystem"},
      {"Start", "0x2"},   // automatic
      {"Type", "0x10"}};  // own process
  const auto registration = wine_->Registration();
  std::map<std::string, std::string> registered;
  for (const auto& [name, data] : registration) {
    if (expected.count(name)) registered[name] = data;
  }
  EXPECT_EQ(registered, expected);

  const Answer status = RunningStatus();
  EXPECT_EQ(status.value("installed", false), true) << status << wine_->ServiceManagerView();
  EXPECT_EQ(status.value("running", false), true) << status << wine_->ServiceManagerView();
  EXPECT_EQ(status.value("ready", false), true) << status;
  EXPECT_EQ(status.value("modeLabel", ""), kModeLabel);
  EXPECT_EQ(wine_->ServiceProcesses().size(), 1u);
}

TEST_F(WineTunnelServiceTest, InstallingThroughTheChannelReplacesTheRunningService) {
  const auto before = wine_->ServiceProcesses();
  ASSERT_EQ(before.size(), 1u) << wine_->ServiceManagerView();
  // Elevation through the shell's "runas" verb, the installer waited for, then the pipe.
  Finished run;
  const auto answer = wine_->TunnelCtl({u"installWindowsService"_s}, &run);
  ASSERT_TRUE(answer) << run.describe();
  EXPECT_EQ(*answer, (Answer{{"ok", true},
                             {"value", {{"ok", true}, {"installed", true}, {"running", true}}}}));
  const qint64 old = before.front().pid;
  EXPECT_TRUE(Eventually([old] {
    const auto after = wine_->ServiceProcesses();
    return after.size() == 1 && after.front().pid != old;
  })) << "the old service was not replaced by exactly one new one\n"
      << wine_->ServiceManagerView();
}

TEST_F(WineTunnelServiceTest, PipeCarriesTheServicesAccessRules) {
  const Finished security = wine_->PipeSecurity();
  ASSERT_TRUE(security.succeeded()) << security.describe();
  const std::string sddl = security.text();
  // Full access for LocalSystem and the Administrators; interactive and authenticated users may
  // read and write messages but not create pipe instances; nothing for anyone else.
  EXPECT_EQ(
      AccessEntries(sddl),
      (std::map<std::string, std::set<std::string>>{
          {"A:SY", {"GA"}}, {"A:BA", {"GA"}}, {"A:IU", {"0x12019b"}}, {"A:AU", {"0x12019b"}}}))
      << sddl;
  const std::size_t owner = sddl.find("O:");
  if (owner != std::string::npos) pipeOwner_ = sddl.substr(owner + 2, sddl.find("D:") - owner - 2);
}

TEST_F(WineTunnelServiceTest, StatusBeforeAnyStartReportsTheServiceInitialized) {
  EXPECT_EQ(Exchange("status\n"), "ok\nstopped\nService initialized.\n");
}

// Requests the pipe server and the dispatch answer without touching the core.
TEST_F(WineTunnelServiceTest, MalformedRequestsGetErrorRepliesAndTheServiceKeepsServing) {
  struct Case {
    const char* what;
    QByteArray request;
    std::string reply;
  };
  const Case cases[] = {
      {"a request larger than the pipe's 8192-byte message", QByteArray(9000, 's'),
       "error\nread failed"},
      {"a command in capitals", "STOP\n", "error\nunknown command"},
      {"a start of two lines, ended by CR LF", "start\r\nC:\\nimbo-test\\tunnel.json\r\n",
       "error\nstart requires config and binary path"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    EXPECT_EQ(Exchange(one.request), one.reply);
  }
  EXPECT_EQ(Exchange("status\n"), "ok\nstopped\nService initialized.\n");
}

TEST_F(WineTunnelServiceTest, StartRunsTheInstallationsCoreOnTheServicesCopy) {
  // The configuration in a folder with a space and non-ASCII letters: the paths travel as UTF-8.
  EXPECT_EQ(StartThroughPipe(TunnelConfig()), "ok\nstarted");
  const auto cores = wine_->CoreProcesses();
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_EQ(cores.front().words,
            (QStringList{kCorePath, u"run"_s, u"-c"_s, QString::fromStdString(kServiceCopyPath)}));
  EXPECT_TRUE(QFile::exists(wine_->ServiceCopy()));
  EXPECT_NE(CoreLog().find("inbound/tun[tun-in]: started at NimboTunnel"), std::string::npos)
      << CoreLog();
  EXPECT_EQ(Exchange("status\n"), "ok\nrunning");
}

TEST_F(WineTunnelServiceTest, StartWithAForeignProgramIsRefusedAndTheCoreKeepsRunning) {
  const auto before = wine_->CoreProcesses();
  ASSERT_EQ(before.size(), 1u) << "the previous step leaves a core running";
  const QString config =
      wine_->WriteWindowsFile(u"tunnel.json"_s, QByteArray::fromStdString(TunnelConfig().dump()));
  const std::string reply = Exchange(StartRequest(config, u"C:\\nimbo-test\\pipe_probe.exe"_s));
  EXPECT_EQ(reply.rfind("error\ncore program refused: ", 0), 0u) << reply;
  const auto after = wine_->CoreProcesses();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after.front().pid, before.front().pid);
  EXPECT_EQ(Exchange("status\n"), "ok\nrunning");
}

TEST_F(WineTunnelServiceTest, SecondStartReplacesTheRunningCore) {
  const auto before = wine_->CoreProcesses();
  ASSERT_EQ(before.size(), 1u) << "the previous step leaves a core running";
  EXPECT_EQ(StartThroughPipe(TunnelConfig()), "ok\nstarted");
  const auto after = wine_->CoreProcesses();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_NE(after.front().pid, before.front().pid);
}

TEST_F(WineTunnelServiceTest, CoreThatExitsEarlyIsReportedWithItsCodeAndLog) {
  const std::string reply = StartThroughPipe(EarlyExitConfig());
  EXPECT_EQ(reply.rfind(kEarlyExitReply, 0), 0u) << reply;
  EXPECT_NE(reply.find(kEarlyExitMessage), std::string::npos) << reply;
  // The core that ran before was ended first; nothing runs now.
  EXPECT_TRUE(wine_->NoCoreLeft());
  EXPECT_FALSE(QFile::exists(wine_->ServiceCopy()));
  // Until the next start, status repeats the early-exit reply, then the log tail.
  const std::string status = Exchange("status\n");
  EXPECT_EQ(status, "ok\nstopped\n" + reply + "\n" + CoreLog());
}

TEST_F(WineTunnelServiceTest, StopEndsTheCore) {
  ASSERT_EQ(StartThroughPipe(TunnelConfig()), "ok\nstarted");
  ASSERT_EQ(wine_->CoreProcesses().size(), 1u);
  EXPECT_EQ(Exchange("stop\n"), "ok\nstopped");
  // The service has ended the core before it answers.
  EXPECT_TRUE(wine_->NoCoreLeft());
  EXPECT_FALSE(QFile::exists(wine_->ServiceCopy()));
  EXPECT_EQ(Exchange("status\n"), "ok\nstopped\nsing-box stopped.\n" + CoreLog());
}

// The runner's channel methods through nimbo_tunnelctl, which talk to the pipe only after checking
// who owns it.

TEST_F(WineTunnelServiceTest, ClientStartTunnelRunsTheCore) {
  Finished run;
  const Answer answer = StartThroughClient(TunnelConfig(), &run);
  ASSERT_TRUE(answer.is_object()) << run.describe();
  if (RefusedForOwner(answer.value("message", ""))) {
    // The refused start asked for an installation (Wine grants "runas" without a prompt), tried
    // once more and gave up; it leaves no configuration behind and the service in place.
    EXPECT_EQ(answer.value("code", ""), "windows_tunnel_service_unavailable") << answer;
    EXPECT_TRUE(wine_->RunnerConfigFiles().isEmpty())
        << wine_->RunnerConfigFiles().join(u' ').toStdString();
    EXPECT_TRUE(wine_->NoCoreLeft());
    const Answer status = RunningStatus();
    EXPECT_TRUE(status.value("running", false)) << status;
    GTEST_SKIP() << OwnerSkip(answer.dump());
  }
  ASSERT_EQ(answer.value("ok", false), true) << answer;
  EXPECT_EQ(answer["value"],
            (Answer{{"activeNode", "node-a"}, {"modeLabel", kModeLabel}, {"warning", nullptr}}));
  EXPECT_EQ(wine_->CoreProcesses().size(), 1u);
  EXPECT_EQ(wine_->RunnerConfigFiles().size(), 1);
  EXPECT_TRUE(QFile::exists(wine_->ServiceCopy()));
}

TEST_F(WineTunnelServiceTest, ClientStartTunnelReportsAnEarlyExit) {
  Finished run;
  const Answer answer = StartThroughClient(EarlyExitConfig(), &run);
  ASSERT_TRUE(answer.is_object()) << run.describe();
  // Whatever the reason of the failure, the runner's copy of the configuration is gone.
  EXPECT_TRUE(wine_->RunnerConfigFiles().isEmpty());
  EXPECT_EQ(answer.value("ok", true), false) << answer;
  if (RefusedForOwner(answer.value("message", ""))) GTEST_SKIP() << OwnerSkip(answer.dump());
  EXPECT_EQ(answer.value("code", ""), "windows_tunnel_start_failed") << answer;
  const std::string message = answer.value("message", "");
  EXPECT_EQ(message.rfind(kEarlyExitReply, 0), 0u) << message;
  EXPECT_NE(message.find(kEarlyExitMessage), std::string::npos) << message;
  EXPECT_TRUE(wine_->NoCoreLeft());
}

TEST_F(WineTunnelServiceTest, ClientStopTunnelEndsTheCore) {
  // A core to stop, started past the client.
  ASSERT_EQ(StartThroughPipe(TunnelConfig()), "ok\nstarted");
  Finished run;
  const auto answer = wine_->TunnelCtl({u"stopTunnel"_s}, &run);
  ASSERT_TRUE(answer) << run.describe();
  // stopTunnel answers null whether or not the service could be told.
  EXPECT_EQ(*answer, (Answer{{"ok", true}, {"value", nullptr}}));
  EXPECT_TRUE(wine_->RunnerConfigFiles().isEmpty());
  if (wine_->CoreProcesses().size() == 1) {
    // The stop request never reached the service: the same check turned the pipe away. End the
    // core past the client so that the following steps start from a stopped core.
    EXPECT_EQ(Exchange("stop\n"), "ok\nstopped");
    const auto diagnose = wine_->TunnelCtl({u"diagnose"_s});
    const std::string why = diagnose ? diagnose->dump() : std::string("no answer");
    ASSERT_TRUE(RefusedForOwner(why)) << "stopTunnel left the core running: " << why;
    GTEST_SKIP() << OwnerSkip(why);
  }
  EXPECT_TRUE(wine_->NoCoreLeft());
  EXPECT_FALSE(QFile::exists(wine_->ServiceCopy()));
}

TEST_F(WineTunnelServiceTest, ClientDiagnoseReachesTheService) {
  Finished run;
  const auto answer = wine_->TunnelCtl({u"diagnose"_s}, &run);
  ASSERT_TRUE(answer) << run.describe();
  ASSERT_EQ(answer->value("ok", false), true) << *answer;
  const Answer& value = (*answer)["value"];
  EXPECT_EQ(value.value("binaryPath", ""), kCorePath.toStdString());
  EXPECT_EQ(value.value("version", ""), "sing-box service");
  EXPECT_EQ(value.value("modeLabel", ""), kModeLabel);
  if (RefusedForOwner(value.value("error", ""))) {
    EXPECT_EQ(value.value("available", true), false);
    EXPECT_EQ(value.value("recentLogs", ""), value.value("error", ""));
    GTEST_SKIP() << OwnerSkip(value.dump());
  }
  EXPECT_EQ(value.value("available", false), true) << value;
  EXPECT_EQ(value.value("recentLogs", ""), "Windows tunnel service is reachable.");
  EXPECT_FALSE(value.contains("error")) << value;
}

TEST_F(WineTunnelServiceTest, UninstallStopsTheCoreAndRemovesTheService) {
  // The service's stop control ends the core it runs.
  ASSERT_EQ(StartThroughPipe(TunnelConfig()), "ok\nstarted");
  ASSERT_EQ(wine_->CoreProcesses().size(), 1u);

  const Finished uninstall = wine_->Service(u"--uninstall"_s);
  ASSERT_TRUE(uninstall.succeeded()) << uninstall.describe();
  const Answer status = StatusUntil([](const Answer& value) {
    return !value.value("installed", true) && !value.value("ready", true);
  });
  EXPECT_EQ(
      status,
      (Answer{
          {"installed", false}, {"running", false}, {"ready", false}, {"modeLabel", kModeLabel}}))
      << wine_->ServiceManagerView();
  EXPECT_TRUE(wine_->NoCoreLeft());
  EXPECT_TRUE(Eventually([] { return wine_->ServiceProcesses().empty(); }));
  EXPECT_TRUE(wine_->Registration().empty());

  // Nothing left to remove is not a failure.
  const Finished again = wine_->Service(u"--uninstall"_s);
  EXPECT_TRUE(again.succeeded()) << again.describe();
}

}  // namespace
}  // namespace nimbo::test
