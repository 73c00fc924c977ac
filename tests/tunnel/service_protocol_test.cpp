// Every reply of the request protocol, from the real service in console mode on a temporary
// socket: fixed replies, line handling, size limits, the order in which clients are served.
#include <future>

#include "tunnel_fixture.h"

namespace nimbo::tunnel_test {
namespace {

struct ReplyCase {
  std::string name;
  std::string request;
  std::string reply;
};

class ReplyRowTest : public TunnelServiceTest, public testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyRowTest, AnswersByteForByte) {
  StartService(CorePlace::none);
  EXPECT_EQ(service->reply(GetParam().request), GetParam().reply);
  // Whatever came before, the next client is served.
  EXPECT_EQ(service->reply("stop\n"), "ok\nstopped");
}

std::string Padded(std::string head, std::size_t size) {
  head.resize(size, 'x');
  return head;
}

INSTANTIATE_TEST_SUITE_P(
    Rows, ReplyRowTest,
    testing::Values(
        ReplyCase{"StatusBeforeAnyStart", "status\n", "ok\nstopped\nService initialized.\n"},
        ReplyCase{"StatusWithCrLf", "status\r\n", "ok\nstopped\nService initialized.\n"},
        ReplyCase{"StopWithoutCore", "stop\n", "ok\nstopped"},
        ReplyCase{"StopWithoutFinalFeed", "stop", "ok\nstopped"},
        ReplyCase{"StopInCapitals", "STOP\n", "error\nunknown command"},
        ReplyCase{"PrefixOfCommand", "stat\n", "error\nunknown command"},
        ReplyCase{"CommandWithTrailingSpace", "stop \n", "error\nunknown command"},
        ReplyCase{"EmptyFirstLine", "\nstatus\n", "error\nunknown command"},
        ReplyCase{"StartAlone", "start\n", "error\nstart requires config and binary path"},
        ReplyCase{"TwoLineStart", "start\n/tmp/config.json\n",
                  "error\nstart requires config and binary path"},
        ReplyCase{"TwoLineStartWithCrLf", "start\r\n/tmp/config.json\r\n",
                  "error\nstart requires config and binary path"},
        ReplyCase{"EmptyRequest", "", "error\nread failed"},
        ReplyCase{"RequestOf9000Bytes", Padded("status\n", 9000), "error\nread failed"},
        ReplyCase{"RequestOf8193Bytes", Padded("status\n", 8193), "error\nread failed"},
        ReplyCase{"RequestOfExactly8192Bytes", Padded("stop\n", 8192), "ok\nstopped"}),
    [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

class ServiceProtocolTest : public TunnelServiceTest {};

TEST_F(ServiceProtocolTest, StartLinesWithCrLfAreUnderstoodLikeBareFeeds) {
  NIMBO_REQUIRE_STANDIN_CORE();
  StartService();
  const fs::path config = WriteConfig("config.json");
  EXPECT_EQ(service->reply("start\r\n" + config.string() + "\r\n" + installation->core.string() +
                           "\r\nnode\r\n"),
            "ok\nstarted");
  EXPECT_EQ(service->reply("status\r\n"), "ok\nrunning");
  const auto records = ReadRecords(recordFile);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]["argv"][3], service->configCopy().string());
}

TEST_F(ServiceProtocolTest, TwoLineStartLeavesTheRunningCoreAlone) {
  NIMBO_REQUIRE_STANDIN_CORE();
  StartService();
  const fs::path config = WriteConfig("config.json");
  ASSERT_EQ(service->startRequest(config, installation->core), "ok\nstarted");
  const auto cores = service->cores();
  ASSERT_EQ(cores.size(), 1u);

  EXPECT_EQ(service->reply("start\n" + config.string() + "\n"),
            "error\nstart requires config and binary path");
  EXPECT_EQ(service->reply("status\n"), "ok\nrunning");
  EXPECT_EQ(service->cores(), cores);
  EXPECT_EQ(CoreRuns(), 1u);
}

TEST_F(ServiceProtocolTest, StatusDuringAStartSeesTheLaunchedCore) {
  NIMBO_REQUIRE_STANDIN_CORE();
  StartService();
  const fs::path config = WriteConfig("config.json");
  // The start is watched for 900 ms; a status sent meanwhile does not wait for it and finds the
  // launched core running.
  auto first = std::async(std::launch::async,
                          [&] { return service->startRequest(config, installation->core); });
  EXPECT_TRUE(WaitForContent(recordFile, std::chrono::seconds(10)));  // the core is launched
  const std::string second = service->reply("status\n");
  EXPECT_EQ(first.get(), "ok\nstarted");
  EXPECT_EQ(second, "ok\nrunning");
}

TEST_F(ServiceProtocolTest, ReplyOfStatusCarriesOnlyTheLogTail) {
  StartService(CorePlace::none);
  // A log far larger than a reply may carry: the tail is its last 8192 bytes.
  fs::create_directories(service->dataFolder());
  std::string log;
  for (int i = 0; log.size() < 20000; ++i) log += "line " + std::to_string(i) + "\n";
  WriteFile(service->logPath(), log);
  const tunnel::ServiceExchange exchange = service->request("status\n");
  ASSERT_TRUE(exchange.ok) << exchange.error;
  // The runner reads at most 4095 bytes of a reply.
  const std::string whole = "ok\nstopped\nService initialized.\n" + log.substr(log.size() - 8192);
  EXPECT_EQ(exchange.reply, whole.substr(0, 4095));
}

TEST_F(ServiceProtocolTest, ServiceReplacesAStaleSocketButNotALiveOne) {
  StartService(CorePlace::none);
  // A second service on the same socket must not take it over.
  TempDir other;
  Installation second(other.path() / "inst", CorePlace::none);
  const fs::path log = other.path() / "second.log";
  const int code = RunToExit({second.service.string(), "--console"},
                             {"NIMBO_TUNNEL_SOCKET=" + service->socket().string(),
                              "NIMBO_TUNNEL_DATA_DIR=" + (other.path() / "data").string()},
                             log);
  EXPECT_EQ(code, 1);
  EXPECT_NE(ReadFile(log).find("already listening"), std::string::npos) << ReadFile(log);
  EXPECT_EQ(service->reply("stop\n"), "ok\nstopped");

  // A socket file left behind by a killed service is replaced.
  service->crash();
  ASSERT_TRUE(fs::exists(service->socket()));
  ConsoleService restarted(*installation, temp.path());
  ASSERT_TRUE(restarted.start()) << restarted.serviceLog();
  EXPECT_EQ(restarted.reply("stop\n"), "ok\nstopped");
}

TEST_F(ServiceProtocolTest, SocketFolderOpenToOthersIsRefused) {
  installation.emplace(temp.path() / "inst", CorePlace::none);
  fs::create_directories(temp.path() / "run");
  fs::permissions(temp.path() / "run", fs::perms(0777));
  ConsoleService open(*installation, temp.path());
  EXPECT_FALSE(open.start());
  EXPECT_NE(open.serviceLog().find("nobody else can write to"), std::string::npos)
      << open.serviceLog();
}

}  // namespace
}  // namespace nimbo::tunnel_test
