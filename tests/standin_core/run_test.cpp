// `run -c FILE`: the mixed inbound on the configured port speaks HTTP CONNECT, plain HTTP and
// SOCKS5, routes by the configuration (direct, block, or through a socks/http node), survives
// bad clients, and ends on SIGTERM.
#include "client_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>

namespace nimbo::standin_test {
namespace {

class StandinRun : public testing::Test {
 protected:
  std::unique_ptr<RunningCore> start(const Json& config, const Env& env = {},
                                     const std::string& name = "config.json") {
    std::string file = dir_.writeJson(name, config);
    auto core =
        std::make_unique<RunningCore>(QStringList{"run", "-c", QString::fromStdString(file)}, env);
    EXPECT_TRUE(core->waitUntilStarted()) << core->log();
    return core;
  }

  // A core whose "proxy" selector points at one node of `nodeType` on `nodePort`; no route
  // rules, so every connection goes through the node.
  static Json chainedConfig(int port, const std::string& nodeType, int nodePort) {
    Json node{{"type", nodeType},        {"tag", "node-1"},        {"server", "127.0.0.1"},
              {"server_port", nodePort}, {"username", "nodeuser"}, {"password", "nodepass"}};
    return Json{{"inbounds", Json::array({Json{{"type", "mixed"},
                                               {"tag", "mixed-in"},
                                               {"listen", "127.0.0.1"},
                                               {"listen_port", port}}})},
                {"outbounds", Json::array({Json{{"type", "selector"},
                                                {"tag", "proxy"},
                                                {"outbounds", Json::array({"node-1"})},
                                                {"default", "node-1"}},
                                           node, Json{{"type", "direct"}, {"tag", "direct"}}})},
                {"route", Json{{"final", "proxy"}}}};
  }

  // A plain core that carries everything direct and asks its clients for a password.
  static Json upstreamConfig(int port) {
    Json users = Json::array({Json{{"username", "nodeuser"}, {"password", "nodepass"}}});
    return Json{{"log", Json{{"level", "info"}}},
                {"inbounds", Json::array({Json{{"type", "mixed"},
                                               {"tag", "upstream-in"},
                                               {"listen", "127.0.0.1"},
                                               {"listen_port", port},
                                               {"users", users}}})},
                {"outbounds", Json::array({Json{{"type", "direct"}, {"tag", "direct"}}})}};
  }

  TempDir dir_;
  LoopbackHttpServer origin_;
  int port_ = freePort();
};

enum class Mode { Connect, PlainHttp, Socks5 };

struct ServeCase {
  const char* name;
  Mode mode;
  const char* host;
  const char* outboundLog;  // which outbound the core reports carrying it
};

class StandinServe : public StandinRun, public testing::WithParamInterface<ServeCase> {};

TEST_P(StandinServe, ForwardsToTheLoopbackOrigin) {
  const ServeCase& row = GetParam();
  auto core = start(clientConfig(port_));
  const std::string path = "/hello?x=1";
  ProxiedReply reply;
  switch (row.mode) {
    case Mode::Connect:
      reply = viaConnect(port_, row.host, origin_.port(), path);
      EXPECT_EQ(reply.proxyReply, "HTTP/1.1 200 Connection established\r\n\r\n");
      break;
    case Mode::PlainHttp:
      reply = viaPlainHttp(port_, row.host, origin_.port(), path);
      break;
    case Mode::Socks5:
      reply = viaSocks5(port_, row.host, origin_.port(), path);
      EXPECT_EQ(reply.proxyReply, std::string("\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00", 10));
      break;
  }
  EXPECT_EQ(reply.response.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << reply.response;
  EXPECT_NE(reply.response.find("seen GET /hello?x=1 HTTP/1.1"), std::string::npos);

  std::vector<std::string> heads = origin_.heads();
  ASSERT_EQ(heads.size(), 1u);
  EXPECT_EQ(heads[0].rfind("GET /hello?x=1 HTTP/1.1\r\n", 0), 0u) << heads[0];
  EXPECT_EQ(heads[0].find("Proxy-Connection"), std::string::npos) << heads[0];
  if (row.mode == Mode::PlainHttp) {
    EXPECT_NE(heads[0].find("User-Agent: standin-test\r\n"), std::string::npos);
  }
  std::string destination = std::string(row.host) + ":" + std::to_string(origin_.port());
  EXPECT_TRUE(core->waitForLog("inbound/mixed[mixed-in]: inbound connection to " + destination));
  EXPECT_TRUE(
      core->waitForLog(std::string(row.outboundLog) + ": outbound connection to " + destination))
      << core->log();
}

const ServeCase kServeCases[] = {
    // Loopback addresses are private: the service's rule sends them direct.
    {"HttpConnect", Mode::Connect, "127.0.0.1", "outbound/direct[direct]"},
    {"PlainHttp", Mode::PlainHttp, "127.0.0.1", "outbound/direct[direct]"},
    {"Socks5ByAddress", Mode::Socks5, "127.0.0.1", "outbound/direct[direct]"},
    // A name matches no rule and takes route.final: the selected shadowsocks node, which the
    // stand-in cannot speak and carries direct.
    {"Socks5ByName", Mode::Socks5, "localhost", "outbound/shadowsocks[HK-01]"},
    {"HttpConnectByName", Mode::Connect, "localhost", "outbound/shadowsocks[HK-01]"},
};

INSTANTIATE_TEST_SUITE_P(Table, StandinServe, testing::ValuesIn(kServeCases),
                         [](const testing::TestParamInfo<ServeCase>& info) {
                           return std::string(info.param.name);
                         });

class StandinChain : public StandinRun, public testing::WithParamInterface<const char*> {};

TEST_P(StandinChain, SelectedNodeCarriesTheConnection) {
  int upstreamPort = freePort();
  auto upstream = start(upstreamConfig(upstreamPort), {}, "upstream.json");
  auto core = start(chainedConfig(port_, GetParam(), upstreamPort));

  ProxiedReply reply = viaConnect(port_, "127.0.0.1", origin_.port(), "/through");
  EXPECT_EQ(reply.proxyReply, "HTTP/1.1 200 Connection established\r\n\r\n");
  EXPECT_NE(reply.response.find("seen GET /through HTTP/1.1"), std::string::npos) << reply.response;
  std::string destination = "127.0.0.1:" + std::to_string(origin_.port());
  EXPECT_TRUE(core->waitForLog("outbound/" + std::string(GetParam()) +
                               "[node-1]: outbound connection to " + destination));
  EXPECT_TRUE(
      upstream->waitForLog("inbound/mixed[upstream-in]: inbound connection to " + destination))
      << upstream->log();
}

INSTANTIATE_TEST_SUITE_P(NodeTypes, StandinChain, testing::Values("socks", "http"));

TEST_F(StandinRun, InboundUsersMustAuthenticate) {
  auto core = start(upstreamConfig(port_));
  EXPECT_EQ(viaConnect(port_, "127.0.0.1", origin_.port(), "/")
                .proxyReply.rfind("HTTP/1.1 407 Proxy Authentication Required\r\n", 0),
            0u);
  EXPECT_EQ(viaSocks5(port_, "127.0.0.1", origin_.port(), "/").proxyReply,
            std::string("\x05\xff", 2));
  EXPECT_EQ(viaSocks5(port_, "127.0.0.1", origin_.port(), "/", "nodeuser", "wrong").proxyReply,
            std::string("\x01\x01", 2));
  EXPECT_TRUE(origin_.heads().empty());

  ProxiedReply socks = viaSocks5(port_, "127.0.0.1", origin_.port(), "/ok", "nodeuser", "nodepass");
  EXPECT_NE(socks.response.find("seen GET /ok HTTP/1.1"), std::string::npos);
  std::string basic = "Proxy-Authorization: Basic bm9kZXVzZXI6bm9kZXBhc3M=\r\n";
  ProxiedReply http = viaConnect(port_, "127.0.0.1", origin_.port(), "/ok2", basic);
  EXPECT_NE(http.response.find("seen GET /ok2 HTTP/1.1"), std::string::npos);
}

TEST_F(StandinRun, BlockRuleRefusesTheConnection) {
  auto core = start(clientConfig(port_));
  EXPECT_EQ(viaConnect(port_, "www.blocked.example", 80, "/")
                .proxyReply.rfind("HTTP/1.1 403 Forbidden\r\n", 0),
            0u);
  std::string socks = viaSocks5(port_, "blocked.example", 443, "/").proxyReply;
  ASSERT_EQ(socks.size(), 10u);
  EXPECT_EQ(socks[1], '\x02');
  EXPECT_TRUE(core->waitForLog("outbound/block[block]: blocked connection to blocked.example:443"));
}

TEST_F(StandinRun, SigtermEndsItWithZeroAndClosesThePort) {
  auto core = start(clientConfig(port_));
  EXPECT_EQ(core->terminate(), 0);
  EXPECT_LT(connectLoopback(port_), 0);
}

TEST_F(StandinRun, KillDelayKeepsServingUntilSigkill) {
  auto core = start(clientConfig(port_), {{"NIMBO_STANDIN_KILL_DELAY_MS", "600000"}});
  EXPECT_EQ(core->terminate(1500), -1);
  ASSERT_TRUE(core->running());
  EXPECT_NE(
      viaConnect(port_, "127.0.0.1", origin_.port(), "/still").response.find("seen GET /still"),
      std::string::npos);
  EXPECT_TRUE(core->kill());

  auto shortDelay = start(clientConfig(port_), {{"NIMBO_STANDIN_KILL_DELAY_MS", "200"}});
  EXPECT_EQ(shortDelay->terminate(), 0);
}

TEST_F(StandinRun, BadClientsCostOnlyTheirOwnConnections) {
  auto core = start(clientConfig(port_));
  std::mt19937 random(20240611);
  std::vector<std::string> payloads = {
      std::string("\x05", 1),                                       // greeting cut short
      std::string("\x05\x01\x00\x05\x01\x00\x03\x00\x00\x00", 10),  // empty host name
      std::string("\x05\x01\x00\x05\x03\x00\x01\x7f\x00\x00\x01\x00\x50", 13),  // UDP associate
      std::string("\x04\x01\x00\x50\x7f\x00\x00\x01\x00", 9),                   // SOCKS4
      "GET / HTTP/1.1\r\nHost: x\r\n\r\n",         // not a proxy request
      "CONNECT [::1 HTTP/1.1\r\n\r\n",             // broken authority
      "CONNECT 127.0.0.1:99999 HTTP/1.1\r\n\r\n",  // port out of range
      "GET http://127.0.0.1:1/ HTTP/1.1\r\n\r\n",  // nothing listens there
      "GET /" + std::string(70000, 'a'),           // head never ends
  };
  for (int i = 0; i < 8; ++i) {
    std::string noise(1 + random() % 4096, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    payloads.push_back(noise);
  }
  std::vector<std::thread> clients;
  for (const std::string& payload : payloads) {
    clients.emplace_back([this, payload] {
      int fd = connectLoopback(port_);
      if (fd < 0) return;
      sendText(fd, payload);
      ::shutdown(fd, SHUT_WR);
      receiveAll(fd, 3000);
      ::close(fd);
    });
  }
  for (std::thread& client : clients) client.join();

  ASSERT_TRUE(core->running()) << core->log();
  EXPECT_NE(
      viaConnect(port_, "127.0.0.1", origin_.port(), "/after").response.find("seen GET /after"),
      std::string::npos);
}

TEST_F(StandinRun, ServesManyConnectionsAtOnce) {
  auto core = start(clientConfig(port_));
  constexpr int kClients = 64;
  std::vector<std::string> responses(kClients);
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([this, i, &responses] {
      std::string path = "/c" + std::to_string(i);
      responses[i] = i % 2 == 0 ? viaConnect(port_, "127.0.0.1", origin_.port(), path).response
                                : viaSocks5(port_, "127.0.0.1", origin_.port(), path).response;
    });
  }
  for (std::thread& client : clients) client.join();
  for (int i = 0; i < kClients; ++i) {
    EXPECT_NE(responses[i].find("seen GET /c" + std::to_string(i) + " HTTP/1.1"), std::string::npos)
        << "client " << i << ": " << responses[i];
  }
}

TEST_F(StandinRun, TunInboundIsOnlyLogged) {
  auto core = start(tunClientConfig(port_));
  EXPECT_TRUE(core->waitForLog("inbound/tun[tun-in]: started at NimboTunnel"));
  EXPECT_FALSE(std::filesystem::exists("/sys/class/net/NimboTunnel"));
  EXPECT_NE(viaConnect(port_, "127.0.0.1", origin_.port(), "/tun").response.find("seen GET /tun"),
            std::string::npos);
}

TEST_F(StandinRun, ListenAddressIsNarrowedToLoopback) {
  Json config = clientConfig(port_);
  config["inbounds"][0]["listen"] = "0.0.0.0";
  auto core = start(config);
  EXPECT_TRUE(
      core->waitForLog("inbound/mixed[mixed-in]: listening on 127.0.0.1 instead of "
                       "\"0.0.0.0\": the stand-in core serves loopback only"));
  EXPECT_TRUE(core->waitForLog("tcp server started at 127.0.0.1:" + std::to_string(port_)));
}

TEST_F(StandinRun, BusyPortFailsTheStart) {
  LoopbackHttpServer occupant;
  Json config = clientConfig(occupant.port());
  CoreResult result =
      runCore({"run", "-c", QString::fromStdString(dir_.writeJson("config.json", config))});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err,
            "FATAL[0000] start service: start inbound/mixed[mixed-in]: listen tcp "
            "127.0.0.1:" +
                std::to_string(occupant.port()) + ": bind: address already in use\n");
}

struct RunRefusal {
  const char* name;
  std::function<void(Json&)> change;
  int checkExit;
  std::string runError;  // "{FILE}" stands for the configuration's path
};

class StandinRunRefusal : public StandinRun, public testing::WithParamInterface<RunRefusal> {};

TEST_P(StandinRunRefusal, FailsWithTheStagePrefix) {
  const RunRefusal& row = GetParam();
  Json config = clientConfig(port_);
  row.change(config);
  std::string file = dir_.writeJson("config.json", config);
  std::string expected = row.runError;
  if (auto at = expected.find("{FILE}"); at != std::string::npos) expected.replace(at, 6, file);

  EXPECT_EQ(runCore({"check", "-c", QString::fromStdString(file)}).exitCode, row.checkExit);
  CoreResult result = runCore({"run", "-c", QString::fromStdString(file)});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.err, expected);
  EXPECT_LT(connectLoopback(port_), 0) << "nothing may listen after a failed start";
}

const RunRefusal kRunRefusals[] = {
    {"DecodeHasNoPrefix", [](Json& c) { c["outbound"] = Json::array(); }, 1,
     "FATAL[0000] decode config at {FILE}: outbound: json: unknown field \"outbound\"\n"},
    {"BuildFailureIsCreateService",
     [](Json& c) { c["route"]["rule_set"].push_back(c["route"]["rule_set"][1]); }, 1,
     "FATAL[0000] create service: initialize router: duplicate rule-set tag: geoip-cn\n"},
    // `check` builds the box without starting it, so a missing default passes there.
    {"MissingFinalIsStartService", [](Json& c) { c["route"]["final"] = "proxy-2"; }, 0,
     "FATAL[0000] start service: default outbound not found: proxy-2\n"},
    // The real core's check misses this one; only the start meets it.
    {"DnsDetourToEmptyDirectOnlyFailsAtStart",
     [](Json& c) { c["dns"]["servers"][1]["detour"] = "direct"; }, 0,
     "FATAL[0000] start service: start dns/tls[remote]: detour to an empty direct outbound "
     "makes no sense\n"},
};

INSTANTIATE_TEST_SUITE_P(Table, StandinRunRefusal, testing::ValuesIn(kRunRefusals),
                         [](const testing::TestParamInfo<RunRefusal>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace nimbo::standin_test
