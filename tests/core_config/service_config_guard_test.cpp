// What a hostile subscription service can put into the core's configuration through the client:
// nothing but nodes, DNS, rules and https rule sets. The client drops the rest, with a warning,
// and still connects; the privileged tunnel service refuses the same options outright.
#include <gtest/gtest.h>

#include "core_config/client_config.h"
#include "json/json.h"
#include "session/custom_rule.h"
#include "support/hostile_service_config.h"
#include "vocabulary/enums.h"

namespace nimbo {
namespace {

Json HostileServiceConfig() { return Json::parse(test::kHostileServiceConfig); }

class ServiceConfigGuardTest : public testing::TestWithParam<RoutingMode> {};

TEST_P(ServiceConfigGuardTest, NothingHostileReachesTheClientConfiguration) {
  const Json prepared = prepareClientConfig(HostileServiceConfig(), "hk-1", GetParam(), {});
  const std::string text = prepared.dump();
  for (const char* trace :
       {"bashrc",      "profile",     "/etc/",   "/root/",       "/tmp/",        "0.0.0.0",
        "http://",     "external",    "clash",   "cache_file",   "experimental", "\"services\"",
        "\xC5\xBF",    "certificate", "\"tor\"", "routing_mark", "default_mark", "user_id",
        "include_uid", "inbounds",    "output"}) {
    EXPECT_EQ(text.find(trace), std::string::npos) << trace << " in " << text;
  }
  // What a client configuration needs is kept: the nodes, the selector, DNS and https rule sets.
  std::vector<std::string> tags;
  for (const Json& outbound : prepared["outbounds"]) tags.push_back(outbound["tag"]);
  // The rule that picked root's traffic went whole: without its selector it would pick all.
  for (const Json& rule : prepared["route"]["rules"])
    EXPECT_NE(rule, Json::parse(R"({"outbound":"proxy"})"));
  EXPECT_EQ(tags, (std::vector<std::string>{"proxy", "hk-1", "jp-1", "dns-out", "direct"}));
  EXPECT_EQ(prepared["outbounds"][1]["server"], "203.0.113.5");
  EXPECT_EQ(prepared["outbounds"][2]["tls"], Json::parse(R"({"enabled":true})"));
  EXPECT_NE(text.find("https://rules.example/good.srs"), std::string::npos);
  EXPECT_EQ(prepared["log"], Json::parse(R"({"level":"info"})"));
  EXPECT_NE(text.find("\"cloudflare\""), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Modes, ServiceConfigGuardTest,
                         testing::Values(RoutingMode::rule, RoutingMode::global),
                         [](const testing::TestParamInfo<RoutingMode>& info) {
                           return info.param == RoutingMode::rule ? "Rule" : "Global";
                         });

TEST(ServiceConfigKeptTest, OrdinaryConfigurationIsKeptWhole) {
  const Json config = Json::parse(R"({
    "log": {"level": "warn"},
    "outbounds": [{"type": "selector", "tag": "proxy", "outbounds": ["a"], "default": "a"},
                  {"type": "vless", "tag": "a", "server": "a.example", "server_port": 443,
                   "uuid": "u", "transport": {"type": "ws", "path": "/ray",
                                              "headers": {"host": "a.example"}}},
                  {"type": "direct", "tag": "direct"}],
    "route": {"rules": [{"ip_cidr": ["10.0.0.0/8"], "outbound": "direct"}], "final": "proxy"}
  })");
  const Json prepared = prepareClientConfig(config, "a", RoutingMode::global, {});
  EXPECT_EQ(prepared["outbounds"][1], config["outbounds"][1]);
  EXPECT_EQ(prepared["log"], config["log"]);
}

}  // namespace
}  // namespace nimbo
