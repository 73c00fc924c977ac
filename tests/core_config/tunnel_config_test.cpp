// buildDesktopTunnelConfig: the TUN inbound, the direct resolver, the direct rules at the head of
// the route, and an input that stays as it was.
#include <gtest/gtest.h>

#include "core_config/mode_config.h"

namespace nimbo {
namespace {

// The adjacent literals join into one JSON text. The order of the keys matters here, because the
// first test compares the dumped text.
const Json kTunInbound = Json::parse(
    R"({"type":"tun","tag":"tun-in","interface_name":"NimboTunnel",)"
    R"("address":["172.19.0.1/30","fdfe:dcba:9876::1/126"],"mtu":1500,"auto_route":true,)"
    R"("strict_route":false,"stack":"mixed"})");
// The tag must be the one that "default_domain_resolver" names, and the address the one that
// kResolverRule sends direct.
const Json kDirectDns =
    Json::parse(R"({"type":"udp","tag":"dns-direct","server":"223.5.5.5","server_port":53})");
// A /32 covers exactly one address, so only the resolver itself is sent direct by this rule.
const Json kResolverRule = Json::parse(R"({"ip_cidr":["223.5.5.5/32"],"outbound":"direct"})");
const Json kSniff = Json::parse(R"({"action":"sniff"})");
const Json kHijack = Json::parse(R"({"protocol":"dns","action":"hijack-dns"})");
// Domain and address are spelled out here, whereas mode_config_test.cpp takes them from the build
// settings. A build with other values needs these two constants changed as well.
const Json kServiceDomain =
    Json::parse(R"({"domain_suffix":["portal.nimbo.example"],"outbound":"direct"})");
const Json kFallbackAddress =
    Json::parse(R"({"ip_cidr":["198.51.100.20/32"],"outbound":"direct"})");

// items() walks the map in its stored order, so the result can be checked against an expected key
// order.
std::vector<std::string> keysOf(const Json& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map.items()) keys.push_back(key);
  return keys;
}

TEST(TunnelConfigTest, RewritesAClientConfiguration) {
  // The old tun inbound stands between two others, so the test shows that it is removed while its
  // neighbours keep their order.
  const Json input = Json::parse(R"({
    "outbounds": [{"type": "socks", "tag": "hk-1"}, {"type": "direct", "tag": "direct"}],
    "inbounds": [{"type": "mixed", "tag": "mixed-in"}, {"type": "tun", "tag": "old-tun"},
                 {"type": "socks", "tag": "socks-in"}],
    "dns": {"servers": [{"type": "https", "tag": "dns-remote"}], "final": "dns-remote"},
    "route": {"rules": [{"domain_suffix": ["example.org"], "outbound": "hk-1"}],
              "final": "hk-1"},
    "experimental": {"clash_api": {}}
  })");
  const Json before = input;

  const Json result = buildDesktopTunnelConfig(input);

  EXPECT_EQ(input, before);
  // Existing keys keep their place; "log" is new and goes last.
  EXPECT_EQ(keysOf(result), (std::vector<std::string>{"outbounds", "inbounds", "dns", "route",
                                                      "experimental", "log"}));
  EXPECT_EQ(result["log"], Json::parse(R"({"level":"info","timestamp":true})"));
  EXPECT_EQ(result["outbounds"], input["outbounds"]);

  // The TUN inbound, keys in order (dump compares order too), then the others in their order.
  ASSERT_EQ(result["inbounds"].size(), 3u);
  EXPECT_EQ(result["inbounds"][0].dump(), kTunInbound.dump());
  EXPECT_EQ(result["inbounds"][1]["tag"], "mixed-in");
  EXPECT_EQ(result["inbounds"][2]["tag"], "socks-in");

  EXPECT_EQ(result["dns"]["servers"].dump(),
            Json::array({kDirectDns, input["dns"]["servers"][0]}).dump());
  EXPECT_EQ(result["dns"]["final"], "dns-remote");

  // The fixed rules stand ahead of the configuration's own. The core tries rules in order, so a
  // broad rule from the input cannot take the resolver's or the service's traffic first.
  const Json expectedRules = Json::array({kResolverRule, kSniff, kHijack, kServiceDomain,
                                          kFallbackAddress, input["route"]["rules"][0]});
  EXPECT_EQ(result["route"]["rules"].dump(), expectedRules.dump());
  EXPECT_EQ(result["route"]["final"], "hk-1");
  EXPECT_EQ(result["route"]["default_domain_resolver"], "dns-direct");
}

TEST(TunnelConfigTest, KeepsWhatIsAlreadyThere) {
  const Json input = Json::parse(R"({
    "dns": {"servers": [{"type": "https", "tag": "dns-remote"},
                        {"type": "udp", "tag": "dns-direct", "server": "119.29.29.29"}]},
    "route": {"rules": [
      {"action": "sniff"},
      {"protocol": "dns", "action": "hijack-dns"},
      {"domain": ["portal.nimbo.example"], "outbound": "direct"},
      {"ip_cidr": ["10.0.0.0/8", "223.5.5.5/32"], "outbound": "direct"}
    ], "default_domain_resolver": "dns-remote"}
  })");

  const Json result = buildDesktopTunnelConfig(input);

  // A server tagged dns-direct is enough, even with another address, so the list stays as it was.
  EXPECT_EQ(result["dns"]["servers"], input["dns"]["servers"]);
  // Only the fallback address rule was missing; the resolver rule is not repeated.
  Json expectedRules = Json::array({kFallbackAddress});
  for (const Json& rule : input["route"]["rules"]) expectedRules.push_back(rule);
  EXPECT_EQ(result["route"]["rules"], expectedRules);
  // Unlike the servers and rules, an existing default resolver is not kept: dns-remote is
  // overwritten.
  EXPECT_EQ(result["route"]["default_domain_resolver"], "dns-direct");
}

TEST(TunnelConfigTest, ResolverRuleMustSendTheResolverDirect) {
  const Json input = Json::parse(R"({"route": {"rules": [
      {"ip_cidr": ["223.5.5.5/32"], "outbound": "hk-1"}]}})");

  // Held by value, since the configuration it is taken from is a temporary that ends with this
  // statement.
  const Json rules = buildDesktopTunnelConfig(input)["route"]["rules"];

  // One resolver rule, four fixed rules and the one given make six. A wrong size stops the test
  // here, before rules[5] is read.
  ASSERT_EQ(rules.size(), 6u);
  EXPECT_EQ(rules[0], kResolverRule);
  EXPECT_EQ(rules[5], input["route"]["rules"][0]);
}

// Missing or malformed parts count as empty and are rebuilt from the fixed pieces.
class TunnelConfigMalformedTest : public testing::TestWithParam<const char*> {};

TEST_P(TunnelConfigMalformedTest, RebuildsTheFixedParts) {
  const Json result = buildDesktopTunnelConfig(Json::parse(GetParam()));

  // The whole array is compared, so nothing from the malformed input may remain beside the fixed
  // inbound.
  EXPECT_EQ(result["inbounds"], Json::array({kTunInbound}));
  EXPECT_EQ(result["dns"]["servers"], Json::array({kDirectDns}));
  EXPECT_EQ(result["route"]["rules"],
            Json::array({kResolverRule, kSniff, kHijack, kServiceDomain, kFallbackAddress}));
  EXPECT_EQ(result["route"]["default_domain_resolver"], "dns-direct");
  EXPECT_EQ(result["log"]["level"], "info");
}

// The inputs go wrong at different depths: sections absent, sections of the wrong type, wrong
// types inside proper sections, and a configuration that is null. An empty map in place of a list
// also counts as malformed.
INSTANTIATE_TEST_SUITE_P(Parts, TunnelConfigMalformedTest,
                         testing::Values(R"({})", R"({"dns": "x", "route": 5, "inbounds": {}})",
                                         R"({"dns": {"servers": "x"}, "route": {"rules": {}}})",
                                         R"(null)"));

}  // namespace
}  // namespace nimbo
