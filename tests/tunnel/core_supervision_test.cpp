// Supervision of the core by the real service in console mode, with the stand-in core as the
// installation's core program: starts, early exits with their log tail, replacement, status,
// stop and the stop of the service itself.
#include <atomic>

#include "tunnel_fixture.h"

namespace nimbo::tunnel_test {
namespace {

class CoreSupervisionTest : public TunnelServiceTest {
 protected:
  void SetUp() override { NIMBO_REQUIRE_STANDIN_CORE(); }

  std::string start(const std::string& configText = ValidCoreConfig()) {
    return service->startRequest(WriteConfig("config.json", configText), installation->core);
  }

  // Polls "status" until the core no longer runs (at most 10 s); the last reply. The service's
  // own view is what is checked, and asking is the only way to see it.
  std::string StatusOnceStopped() {
    std::string reply;
    for (int i = 0; i < 200; ++i) {
      reply = service->reply("status\n");
      if (reply != "ok\nrunning") break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return reply;
  }
};

TEST_F(CoreSupervisionTest, StartsOnTheServicesCopyAndStops) {
  StartService();
  ASSERT_EQ(start(), "ok\nstarted");
  EXPECT_EQ(service->reply("status\n"), "ok\nrunning");

  const auto records = ReadRecords(recordFile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["argv"], Json::array({installation->core.string(), "run", "-c",
                                             service->configCopy().string()}));
  EXPECT_EQ(records[0]["cwd"], service->dataFolder().string());
  EXPECT_EQ(Json::parse(ReadFile(service->configCopy())), Json::parse(ValidCoreConfig()));
  EXPECT_EQ(fs::status(service->configCopy()).permissions(), fs::perms(0600));
  const auto cores = service->cores();
  ASSERT_EQ(cores.size(), 1u);

  EXPECT_EQ(service->reply("stop\n"), "ok\nstopped");
  EXPECT_FALSE(ProcessAlive(cores[0]));
  EXPECT_FALSE(fs::exists(service->configCopy()));
  EXPECT_EQ(service->reply("status\n"),
            "ok\nstopped\nsing-box stopped.\n" + ReadFile(service->logPath()));
  EXPECT_NE(ReadFile(service->logPath()).find("sing-box started"), std::string::npos);
}

TEST_F(CoreSupervisionTest, EarlyExitReportsCodeAndLogAndIsRepeatedByStatus) {
  StartService(CorePlace::vendor,
               {"NIMBO_STANDIN_EXIT_CODE=3", "NIMBO_STANDIN_OUTPUT=FATAL[0000] boom\\n"});
  const std::string reply = start();
  EXPECT_EQ(reply, "error\nsing-box exited early (code 3).\nFATAL[0000] boom\n");
  EXPECT_TRUE(service->cores().empty());
  EXPECT_FALSE(fs::exists(service->configCopy()));
  EXPECT_EQ(service->reply("status\n"), "ok\nstopped\n" + reply + "\nFATAL[0000] boom\n");
}

TEST_F(CoreSupervisionTest, ConfigurationTheCoreRejectsComesBackWithItsMessage) {
  StartService();
  Json config = Json::parse(ValidCoreConfig());
  config["route"]["final"] = "nowhere";
  const std::string reply = start(config.dump());
  EXPECT_EQ(reply.rfind("error\nsing-box exited early (code 1).\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("FATAL[0000] start service: default outbound not found: nowhere"),
            std::string::npos)
      << reply;
}

TEST_F(CoreSupervisionTest, ReplyCarriesOnlyTheLast8192BytesOfTheLog) {
  StartService(CorePlace::vendor,
               {"NIMBO_STANDIN_EXIT_CODE=1", "NIMBO_STANDIN_OUTPUT_BYTES=20000"});
  const std::string reply = service->fullReply("start\n" + WriteConfig("config.json").string() +
                                               "\n" + installation->core.string() + "\n");
  const std::string log = ReadFile(service->logPath());
  ASSERT_EQ(log.size(), 20000u);
  // Compared by hand: a failure should not print 8 KiB twice.
  const std::string expected =
      "error\nsing-box exited early (code 1).\n" + log.substr(20000 - 8192);
  EXPECT_EQ(reply.size(), expected.size());
  EXPECT_TRUE(reply == expected);
  // What the runner's client reads of it.
  EXPECT_TRUE(service->reply("status\n") ==
              ("ok\nstopped\n" + expected + "\n" + log.substr(20000 - 8192)).substr(0, 4095));
}

TEST_F(CoreSupervisionTest, SecondStartReplacesTheFirstWithAFreshLog) {
  StartService();
  ASSERT_EQ(start(), "ok\nstarted");
  const auto first = service->cores();
  ASSERT_EQ(first.size(), 1u);
  WriteFile(service->logPath(), "left by the first run\n", fs::perms(0600));

  ASSERT_EQ(start(), "ok\nstarted");
  EXPECT_FALSE(ProcessAlive(first[0]));
  const auto second = service->cores();
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(CoreRuns(), 2u);
  EXPECT_EQ(ReadFile(service->logPath()).find("left by the first run"), std::string::npos);
}

TEST_F(CoreSupervisionTest, CoreEndingOnItsOwnLeavesTheStartedMessage) {
  StartService(CorePlace::vendor,
               {"NIMBO_STANDIN_EXIT_CODE=0", "NIMBO_STANDIN_EXIT_AFTER_MS=2500",
                "NIMBO_STANDIN_OUTPUT=INFO[0000] sing-box started (0.00s)\\nbye\\n"});
  ASSERT_EQ(start(), "ok\nstarted");
  EXPECT_EQ(StatusOnceStopped(),
            "ok\nstopped\nsing-box started.\nINFO[0000] sing-box started (0.00s)\nbye\n");
}

// "started" means the core said so: a core slower than the 900 ms watch is waited for, and one
// that ends before saying it has started is an early exit even when it lived past the watch.
TEST_F(CoreSupervisionTest, StartedIsRepliedOnlyOnceTheCoreSaysSo) {
  StartService(CorePlace::vendor, {"NIMBO_STANDIN_START_DELAY_MS=2500"});
  ASSERT_EQ(start(), "ok\nstarted");
  EXPECT_NE(ReadFile(service->logPath()).find("sing-box started"), std::string::npos)
      << "replied before the core had started";
  EXPECT_EQ(service->reply("stop\n"), "ok\nstopped");
}

TEST_F(CoreSupervisionTest, CoreEndingAfterTheWatchButBeforeItStartedIsAnEarlyExit) {
  StartService(CorePlace::vendor, {"NIMBO_STANDIN_EXIT_CODE=4", "NIMBO_STANDIN_EXIT_AFTER_MS=2000",
                                   "NIMBO_STANDIN_OUTPUT=FATAL[0001] gave up\\n"});
  EXPECT_EQ(start(), "error\nsing-box exited early (code 4).\nFATAL[0001] gave up\n");
  EXPECT_TRUE(service->cores().empty());
}

// A status asked while a slow start is watched is answered at once, not after the start.
TEST_F(CoreSupervisionTest, StatusIsAnsweredWhileAStartIsWatched) {
  StartService(CorePlace::vendor, {"NIMBO_STANDIN_START_DELAY_MS=3000"});
  std::atomic<bool> startReplied = false;
  std::string startReply;
  std::thread starter([&] {
    startReply = start();
    startReplied = true;
  });
  // Once the core is launched (it records its run), the status sees it running while the start
  // still waits.
  EXPECT_TRUE(WaitForContent(recordFile, std::chrono::seconds(10)));
  EXPECT_EQ(service->reply("status\n"), "ok\nrunning");
  EXPECT_FALSE(startReplied) << "the status waited for the start";
  starter.join();
  EXPECT_EQ(startReply, "ok\nstarted");
}

TEST_F(CoreSupervisionTest, CoreIgnoringTheStopRequestIsKilledAfterFiveSeconds) {
  StartService(CorePlace::vendor, {"NIMBO_STANDIN_KILL_DELAY_MS=600000"});
  ASSERT_EQ(start(), "ok\nstarted");
  const auto cores = service->cores();
  ASSERT_EQ(cores.size(), 1u);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(service->reply("stop\n"), "ok\nstopped");
  const auto took = std::chrono::steady_clock::now() - before;
  EXPECT_FALSE(ProcessAlive(cores[0]));
  EXPECT_GE(took, std::chrono::milliseconds(4900));
}

TEST_F(CoreSupervisionTest, CoreGetsACleanEnvironment) {
  // The service's own environment holds a deprecation switch and an unrelated variable; only the
  // fixed minimum and the names the service was told to pass on reach the core, and never a
  // deprecation switch, even when listed.
  StartService(CorePlace::vendor,
               {"ENABLE_DEPRECATED_LEGACY_DNS_SERVERS=true", "NIMBO_UNRELATED=1"}, {},
               {"ENABLE_DEPRECATED_LEGACY_DNS_SERVERS"});
  ASSERT_EQ(start(), "ok\nstarted");
  const auto records = ReadRecords(recordFile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["env"], Json::array({"HOME", "NIMBO_STANDIN_RECORD", "PATH"}));
}

// What a process holds open, by what each descriptor leads to ("socket:[123]", a path, ...).
std::map<int, std::string> OpenFiles(pid_t pid) {
  std::map<int, std::string> files;
  const fs::path folder = "/proc/" + std::to_string(pid) + "/fd";
  for (const auto& entry : fs::directory_iterator(folder)) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (!error) files[std::stoi(entry.path().filename().string())] = target.string();
  }
  return files;
}

TEST_F(CoreSupervisionTest, CoreInheritsNothingButTheStandardStreams) {
  // The service inherits a descriptor from whoever started it (a terminal, a test) and holds
  // descriptors of its own; none of them may reach the core.
  int inherited[2];
  ASSERT_EQ(pipe(inherited), 0);
  StartService();
  close(inherited[0]);
  close(inherited[1]);
  ASSERT_EQ(start(), "ok\nstarted");
  const auto cores = service->cores();
  ASSERT_EQ(cores.size(), 1u);
  std::set<std::string> serviceFiles;
  for (const auto& [fd, target] : OpenFiles(service->pid())) {
    if (fd > 2) serviceFiles.insert(target);
  }
  ASSERT_FALSE(serviceFiles.empty());
  const auto coreFiles = OpenFiles(cores[0]);
  EXPECT_EQ(coreFiles.at(0), "/dev/null");
  EXPECT_EQ(coreFiles.at(1), service->logPath().string());
  EXPECT_EQ(coreFiles.at(2), service->logPath().string());
  for (const auto& [fd, target] : coreFiles) {
    EXPECT_FALSE(fd > 2 && serviceFiles.count(target)) << fd << " -> " << target;
  }
}

TEST_F(CoreSupervisionTest, CoreBesideTheServiceInAFolderWithSpaces) {
  StartService(CorePlace::beside, {}, temp.path() / "Nimbo Client" / "app files");
  ASSERT_EQ(start(), "ok\nstarted");
  const auto records = ReadRecords(recordFile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["argv"][0], installation->core.string());
  EXPECT_EQ(records[0]["cwd"], service->dataFolder().string());
}

TEST_F(CoreSupervisionTest, MissingCoreProgramIsAStartFailure) {
  StartService(CorePlace::none);
  const std::string reply = start();
  EXPECT_EQ(reply, "error\nposix_spawn failed with No such file or directory (errno 2)");
  EXPECT_EQ(service->reply("status\n"),
            "ok\nstopped\nposix_spawn failed with No such file or directory (errno 2)\n");
  EXPECT_FALSE(fs::exists(service->configCopy()));
}

TEST_F(CoreSupervisionTest, StoppingTheServiceEndsTheCore) {
  StartService();
  ASSERT_EQ(start(), "ok\nstarted");
  const auto cores = service->cores();
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_EQ(service->stop(), 0);
  EXPECT_FALSE(ProcessAlive(cores[0]));
  EXPECT_FALSE(fs::exists(service->socket()));
  EXPECT_FALSE(fs::exists(service->configCopy()));
}

}  // namespace
}  // namespace nimbo::tunnel_test
