/*
 * Checks the exact JSON that the client makes from a service configuration, a selected node tag, a
 * routing mode and the user's rules. Some tests run the whole path through prepareClientConfig;
 * others call a single step, such as node selection, required outbounds, routing mode or rule
 * conversion, to pin down its edge cases. The constants near the top are shared: one service
 * configuration, one list of user rules and the fragments expected from them, so changing one
 * affects several tests. Most comparisons go through expectJson, which makes the order of keys and
 * list elements part of the expected result.
 */
#include "core_config/client_config.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbo/build_settings.h"

namespace nimbo {
namespace {

Json parse(const std::string& text) { return Json::parse(text); }

// Compared as indented text so that key order counts and a failure shows a readable diff.
void expectJson(const Json& actual, const Json& expected) {
  EXPECT_EQ(actual.dump(2), expected.dump(2));
}

// Fills in the rule set address from the build settings, so the expected text holds for whichever
// base the build uses. Each search starts again from the beginning, so the loop ends only if the
// base does not itself contain the marker.
std::string withRulesetBase(std::string text) {
  const std::string marker = "@BASE@";
  for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
    text.replace(at, marker.size(), std::string(build::kRulesetBaseUrl));
  }
  return text;
}

// Each part has a role in the expected results: "inbounds" must vanish, the "HK-01" default must
// give way to the selected node, "final" must change from "direct" to "proxy", and there is no
// block outbound, so one has to be added. Tests that need a variant change a copy.
const Json kServiceConfig = parse(R"({
  "log": {"level": "warn"},
  "dns": {
    "servers": [{"type": "udp", "tag": "remote", "server": "8.8.8.8", "detour": "proxy"}],
    "rules": [{"domain": ["svc.example"], "server": "remote"}]
  },
  "inbounds": [{"type": "mixed", "tag": "in"}],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["HK-01", "JP-01"], "default": "HK-01"},
    {"type": "vmess", "tag": "HK-01", "server": "hk.example", "server_port": 443},
    {"type": "trojan", "tag": "JP-01", "server": "jp.example", "server_port": 443},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {
    "rules": [{"domain_suffix": ["corp.example"], "outbound": "direct"}],
    "rule_set": [{"type": "remote", "tag": "ads", "format": "binary", "url": "https://x/ads.srs"}],
    "final": "direct"
  }
})");

// The first value needs trimming, removal of leading dots and lower case to become "example.com".
// The fourth makes a block outbound necessary. The fifth is disabled, so "off.example" must appear
// in no result.
const QList<CustomRule> kUserRules{
    CustomRule("1", CustomRuleType::domainSuffix, "  ..Example.COM ", CustomRuleAction::direct),
    CustomRule("2", CustomRuleType::domain, "Video.Example.net", CustomRuleAction::proxy),
    CustomRule("3", CustomRuleType::ipCidr, "10.0.0.0/8", CustomRuleAction::direct),
    CustomRule("4", CustomRuleType::domainSuffix, "ads.example", CustomRuleAction::block),
    CustomRule("5", CustomRuleType::domain, "off.example", CustomRuleAction::proxy, false)};

// The order matters as much as the names, because the list is compared as text.
const std::string kGoogleDomains =
    R"(["google.com", "gstatic.com", "googleapis.com", "googleusercontent.com", "ggpht.com",
        "googlevideo.com", "gvt1.com", "gvt2.com", "youtube.com", "youtu.be", "ytimg.com",
        "youtube-nocookie.com", "googlesyndication.com", "googletagmanager.com",
        "google-analytics.com", "googleadservices.com", "withgoogle.com", "googlesource.com"])";

// What kServiceConfig's outbounds become with "JP-01" selected and kUserRules applied: only the
// selector's default changes, the existing "direct" is not repeated, and "block" goes at the end.
// Both routing modes give this same list.
const std::string kRewrittenOutbounds = R"([
    {"type": "selector", "tag": "proxy", "outbounds": ["HK-01", "JP-01"], "default": "JP-01"},
    {"type": "vmess", "tag": "HK-01", "server": "hk.example", "server_port": 443},
    {"type": "trojan", "tag": "JP-01", "server": "jp.example", "server_port": 443},
    {"type": "direct", "tag": "direct"},
    {"type": "block", "tag": "block"}
  ])";

// List elements without the enclosing brackets, so that each test can put its own rules around
// them. The user's rules come before the service's "corp.example" rule, in the order the user gave
// them.
const std::string kUserRouteRules = R"(
      {"domain_suffix": ["example.com"], "outbound": "direct"},
      {"domain": ["video.example.net"], "outbound": "proxy"},
      {"ip_cidr": ["10.0.0.0/8"], "outbound": "direct"},
      {"domain_suffix": ["ads.example"], "outbound": "block"},
      {"domain_suffix": ["corp.example"], "outbound": "direct"})";

TEST(PrepareClientConfig, RuleModeAddsResolversRulesAndRuleSets) {
  const Json before = kServiceConfig;
  const Json result = prepareClientConfig(kServiceConfig, "JP-01", RoutingMode::rule, kUserRules);

  expectJson(result, parse(withRulesetBase(R"({
  "log": {"level": "warn"},
  "dns": {
    "servers": [
      {"type": "udp", "tag": "dns-direct", "server": "223.5.5.5", "server_port": 53},
      {"type": "udp", "tag": "remote", "server": "8.8.8.8", "detour": "proxy"}
    ],
    "rules": [
      {"domain_suffix": ["example.com"], "server": "dns-direct"},
      {"domain": ["video.example.net"], "server": "remote"},
      {"domain_suffix": )" + kGoogleDomains +
                                           R"(, "server": "remote"},
      {"domain_suffix": ["cn"], "server": "dns-direct"},
      {"rule_set": "geosite-cn", "server": "dns-direct"},
      {"domain": ["svc.example"], "server": "remote"}
    ],
    "final": "remote",
    "independent_cache": true
  },
  "outbounds": )" + kRewrittenOutbounds + R"(,
  "route": {
    "rules": [
      {"ip_cidr": ["223.5.5.5/32"], "outbound": "direct"},)" +
                                           kUserRouteRules + R"(,
      {"domain_suffix": ["cn"], "outbound": "direct"},
      {"rule_set": "geosite-cn", "outbound": "direct"},
      {"rule_set": "geoip-cn", "outbound": "direct"}
    ],
    "rule_set": [
      {"type": "remote", "tag": "ads", "format": "binary", "url": "https://x/ads.srs"},
      {"type": "remote", "tag": "geosite-cn", "format": "binary", "url": "@BASE@/geosite-cn.srs",
       "download_detour": "direct", "update_interval": "7d"},
      {"type": "remote", "tag": "geoip-cn", "format": "binary", "url": "@BASE@/geoip-cn.srs",
       "download_detour": "direct", "update_interval": "7d"}
    ],
    "final": "proxy",
    "auto_detect_interface": true
  }
})")));
  // The copy taken at the start shows that the shared constant was not altered, which the other
  // tests depend on.
  expectJson(kServiceConfig, before);
}

TEST(PrepareClientConfig, GlobalModeKeepsDnsAndAddsOnlyUserRules) {
  const Json result = prepareClientConfig(kServiceConfig, "JP-01", RoutingMode::global, kUserRules);

  // Starting from the service configuration states what global mode leaves alone: the log and DNS
  // sections must come out exactly as they went in.
  Json expected = kServiceConfig;
  // The client writes its own inbounds in either connection mode.
  expected.erase("inbounds");
  expected["outbounds"] = parse(kRewrittenOutbounds);
  // Assigning to an existing key keeps its position, so the order of the sections still matches
  // the input. The resolver, mainland and rule set additions of rule mode are absent here.
  expected["route"] = parse(R"({
    "rules": [)" + kUserRouteRules +
                            R"(],
    "rule_set": [{"type": "remote", "tag": "ads", "format": "binary", "url": "https://x/ads.srs"}],
    "final": "proxy",
    "auto_detect_interface": true
  })");
  expectJson(result, expected);
}

TEST(PrepareClientConfig, KeepsKeyOrderAndAppendsNewKeys) {
  // "final" is overwritten where it stands and the unknown key "x" survives, while "rules" and
  // "auto_detect_interface" are appended. Calling applyRoutingMode directly also shows that this
  // step adds the direct outbound but no "proxy" selector.
  const Json config = parse(R"({"route": {"final": "direct", "x": 1}, "outbounds": []})");
  const Json result = applyRoutingMode(config, RoutingMode::global, {});
  expectJson(result, parse(R"({
    "route": {"final": "proxy", "x": 1, "rules": [], "auto_detect_interface": true},
    "outbounds": [{"type": "direct", "tag": "direct"}]
  })"));
}

TEST(PrepareClientConfig, AnyInputShapeGivesAConfiguration) {
  // A root that is not an object, or sections of the wrong type, count as absent. With no server
  // to reuse, the remote resolver gets its default tag "cloudflare". There are no nodes to select
  // from, so no selector is added and only the two required outbounds remain.
  for (const char* text :
       {"[]", "null", "7", R"("text")", R"({"outbounds": 1, "route": [], "dns": "x"})"}) {
    const Json result = prepareClientConfig(parse(text), "HK-01", RoutingMode::rule, kUserRules);
    ASSERT_TRUE(result.is_object()) << text;
    EXPECT_EQ(result["route"]["final"], "proxy") << text;
    EXPECT_EQ(result["dns"]["final"], "cloudflare") << text;
    EXPECT_EQ(result["outbounds"].size(), 2u) << text;  // direct and block
  }
}

// Configurations as people publish them

int countTag(const Json& list, const std::string& tag) {
  int count = 0;
  for (const Json& element : list) count += element.value("tag", std::string()) == tag ? 1 : 0;
  return count;
}

// Returns the first match as a pointer into the list, so the list must outlive the pointer and
// stay unchanged while it is used. A tag that is not found gives null, which callers must rule out
// before dereferencing.
const Json* findTag(const Json& list, const std::string& tag) {
  for (const Json& element : list) {
    if (element.value("tag", std::string()) == tag) return &element;
  }
  return nullptr;
}

TEST(PrepareClientConfig, NumbersAsTextAreWrittenAsNumbersAndUnreadableOutboundsLeftOut) {
  // "A" and "B" hold numbers that can be read as integers. The other four nodes each have one
  // unusable value: "C" a port that is not a number, "D" a server that is not text, "E" a port
  // above 65535, and "F" an "mtu" that is not a number. "C" is also the selector's default, a
  // rule's target and the final outbound, so removing it has to reach all three places.
  const Json config = parse(R"({"outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["A", "B", "C", "D"], "default": "C"},
    {"type": "urltest", "tag": "auto", "outbounds": ["A", "B", "C", "D"]},
    {"type": "vmess", "tag": "A", "server": "a.example", "server_port": "443", "alter_id": "0"},
    {"type": "hysteria", "tag": "B", "server": "b.example", "server_port": 8443.0,
     "up_mbps": "100", "down_mbps": 500.7, "recv_window_conn": "15728640"},
    {"type": "shadowsocks", "tag": "C", "server": "c.example", "server_port": "abc"},
    {"type": "shadowsocks", "tag": "D", "server": 7, "server_port": 1},
    {"type": "shadowsocks", "tag": "E", "server": "e.example", "server_port": 70000},
    {"type": "wireguard", "tag": "F", "server": "f.example", "server_port": 51820, "mtu": "x"}
  ], "route": {"rules": [{"domain": ["c.example"], "outbound": "C"}], "final": "C"}})");
  const Json result = prepareClientConfig(config, "A", RoutingMode::global, {});
  const Json& outbounds = result["outbounds"];
  const Json* a = findTag(outbounds, "A");
  const Json* b = findTag(outbounds, "B");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ((*a)["server_port"], 443);
  EXPECT_EQ((*a)["alter_id"], 0);
  EXPECT_EQ((*b)["server_port"], 8443);
  // Numbers compare equal across integer and floating types, so the check above would also pass
  // for 8443.0. The type needs a check of its own.
  EXPECT_TRUE((*b)["server_port"].is_number_integer());
  EXPECT_EQ((*b)["up_mbps"], 100);
  // The fraction is cut off, not rounded: 500.7 gives 500, where rounding would give 501.
  EXPECT_EQ((*b)["down_mbps"], 500);
  EXPECT_EQ((*b)["recv_window_conn"], 15728640);
  for (const char* gone : {"C", "D", "E", "F"}) {
    EXPECT_EQ(findTag(outbounds, gone), nullptr) << gone;
  }
  // A removed node must also leave the lists that name it, in the "urltest" group as well as in
  // the selector. The default moves from the removed "C" to the selected "A".
  EXPECT_EQ((*findTag(outbounds, "proxy"))["outbounds"], parse(R"(["A", "B"])"));
  EXPECT_EQ((*findTag(outbounds, "proxy"))["default"], "A");
  EXPECT_EQ((*findTag(outbounds, "auto"))["outbounds"], parse(R"(["A", "B"])"));
  // The only rule pointed at "C", so it goes too and leaves an empty list.
  EXPECT_EQ(result["route"]["rules"], Json::array());
  EXPECT_EQ(result["route"]["final"], "proxy");
}

TEST(PrepareClientConfig, RuleSetsTheServiceDefinesAreKeptOnce) {
  // The service defines one of the two mainland rule sets in each pass, so the client has to add
  // just the other. A count of 1 for both tags rules out a duplicate as well as a gap, and the
  // address shows that the service's definition is the one that stays.
  for (const char* held : {"geoip-cn", "geosite-cn"}) {
    Json config = kServiceConfig;
    config["route"]["rule_set"].push_back(
        {{"type", "remote"}, {"tag", held}, {"format", "binary"}, {"url", "https://svc/own.srs"}});
    config["route"]["rules"].push_back({{"rule_set", held}, {"outbound", "direct"}});
    const Json result = prepareClientConfig(config, "JP-01", RoutingMode::rule, {});
    const Json& sets = result["route"]["rule_set"];
    EXPECT_EQ(countTag(sets, "geoip-cn"), 1) << held;
    EXPECT_EQ(countTag(sets, "geosite-cn"), 1) << held;
    EXPECT_EQ((*findTag(sets, held))["url"], "https://svc/own.srs") << held;
    EXPECT_EQ(countTag(sets, "ads"), 1) << held;
  }
}

TEST(PrepareClientConfig, WithoutAProxySelectorOneIsAddedOverTheNodes) {
  // The group has a tag other than "proxy", and the direct, block and DNS outbounds have tags of
  // the service's own choosing. The expected selector holds just "A" and "B", so members are
  // chosen by type: the group and the three special outbounds stay out.
  const Json renamed = parse(R"({"outbounds": [
    {"type": "selector", "tag": "节点选择", "outbounds": ["A", "B"], "default": "A"},
    {"type": "shadowsocks", "tag": "A", "server": "a.example", "server_port": 1},
    {"type": "vless", "tag": "B", "server": "b.example", "server_port": 2},
    {"type": "direct", "tag": "DIRECT"},
    {"type": "block", "tag": "REJECT"},
    {"type": "dns", "tag": "dns-out"}
  ], "route": {"final": "节点选择"}})");
  Json none = renamed;
  // Relies on the group being the first element. "final" still names it afterwards, so this
  // variant also covers a route that ends at an outbound which does not exist.
  none["outbounds"].erase(0);
  for (const Json& config : {renamed, none}) {
    for (RoutingMode mode : {RoutingMode::rule, RoutingMode::global}) {
      const Json result = prepareClientConfig(config, "B", mode, {});
      const Json* proxy = findTag(result["outbounds"], "proxy");
      ASSERT_NE(proxy, nullptr) << config.dump();
      EXPECT_EQ((*proxy)["type"], "selector");
      EXPECT_EQ((*proxy)["outbounds"], parse(R"(["A", "B"])"));
      // The selected tag sets the default, even though the service's own group prefers "A".
      EXPECT_EQ((*proxy)["default"], "B");
      EXPECT_EQ(result["route"]["final"], "proxy");
      EXPECT_EQ(countTag(result["outbounds"], "proxy"), 1);
    }
  }
  // A service whose "proxy" is a node keeps it: the route ends there as the service wrote it.
  const Json nodeNamedProxy = parse(R"({"outbounds": [{"type": "shadowsocks", "tag": "proxy"}]})");
  const Json result = prepareClientConfig(nodeNamedProxy, "proxy", RoutingMode::global, {});
  EXPECT_EQ(countTag(result["outbounds"], "proxy"), 1);
  EXPECT_EQ((*findTag(result["outbounds"], "proxy"))["type"], "shadowsocks");
}

// Selected node

TEST(ApplySelectedNode, SetsTheDefaultOfTheProxySelectorOnly) {
  // Only the third element has both the type "selector" and the tag "proxy", so only it gains a
  // default. The first matches by type alone and the second by tag alone. The bare 7 comes back as
  // an empty map, which keeps the positions of the other elements.
  const Json config = parse(R"({"outbounds": [
    {"type": "selector", "tag": "auto", "default": "A"},
    {"type": "vmess", "tag": "proxy"},
    {"tag": "proxy", "type": "selector", "outbounds": ["A", "B"]},
    7
  ], "route": {}})");
  expectJson(applySelectedNode(config, "B"), parse(R"({"outbounds": [
    {"type": "selector", "tag": "auto", "default": "A"},
    {"type": "vmess", "tag": "proxy"},
    {"tag": "proxy", "type": "selector", "outbounds": ["A", "B"], "default": "B"},
    {}
  ], "route": {}})"));
}

TEST(ApplySelectedNode, EmptyTagOrNoSelectorChangesNothing) {
  // An empty tag means that no node is selected, so the service's default "HK-01" stays.
  expectJson(applySelectedNode(kServiceConfig, ""), kServiceConfig);
  const Json noSelector = parse(R"({"outbounds": [{"type": "ss", "tag": "A"}]})");
  expectJson(applySelectedNode(noSelector, "A"), noSelector);
}

// Required outbounds

struct OutboundsCase {
  const char* name;
  const char* outbounds;
  bool needsBlock;
  const char* expected;
};

class EnsureRequiredOutbounds : public testing::TestWithParam<OutboundsCase> {};

TEST_P(EnsureRequiredOutbounds, AddsMissingTagsAtTheEnd) {
  const OutboundsCase& c = GetParam();
  expectJson(ensureRequiredOutbounds(parse(c.outbounds), c.needsBlock), parse(c.expected));
}

// An outbound counts as present by its tag alone: a direct type tagged "freedom" does not stand in
// for "direct", while an "ss" node tagged "direct" does. Missing ones are appended with "direct"
// before "block", and existing ones keep their order. A value that is not a list is dropped whole,
// but a wrong element inside a list becomes an empty map.
INSTANTIATE_TEST_SUITE_P(
    Cases, EnsureRequiredOutbounds,
    testing::Values(
        OutboundsCase{"Empty", "[]", false, R"([{"type": "direct", "tag": "direct"}])"},
        OutboundsCase{
            "EmptyWithBlock", "[]", true,
            R"([{"type": "direct", "tag": "direct"}, {"type": "block", "tag": "block"}])"},
        OutboundsCase{
            "DirectTypeWithOtherTag", R"([{"type": "direct", "tag": "freedom"}])", false,
            R"([{"type": "direct", "tag": "freedom"}, {"type": "direct", "tag": "direct"}])"},
        OutboundsCase{"TagDecidesNotType", R"([{"type": "ss", "tag": "direct"}])", false,
                      R"([{"type": "ss", "tag": "direct"}])"},
        OutboundsCase{"BlockPresent", R"([{"tag": "block"}, {"tag": "direct"}])", true,
                      R"([{"tag": "block"}, {"tag": "direct"}])"},
        OutboundsCase{"NotAList", R"({"tag": "direct"})", false,
                      R"([{"type": "direct", "tag": "direct"}])"},
        OutboundsCase{"NonMapElements", R"([1, "direct"])", false,
                      R"([{}, {}, {"type": "direct", "tag": "direct"}])"}),
    [](const auto& info) { return std::string(info.param.name); });

// Routing mode details

struct DnsCase {
  const char* name;
  const char* config;
  const char* servers;
  const char* final;
};

class RuleModeDns : public testing::TestWithParam<DnsCase> {};

TEST_P(RuleModeDns, AddsTheDomesticAndRemoteResolvers) {
  const DnsCase& c = GetParam();
  const Json dns = applyRoutingMode(parse(c.config), RoutingMode::rule, {})["dns"];
  expectJson(dns["servers"], parse(c.servers));
  EXPECT_EQ(dns["final"], c.final);
  // The Google rule is at index 0 only because no user rules are passed; their DNS rules would
  // come before it.
  EXPECT_EQ(dns["rules"][0]["server"], c.final);  // the Google rule resolves remotely
  EXPECT_EQ(dns["independent_cache"], true);
}

// The domestic resolver is put first unless a server is already tagged "dns-direct", and then the
// service's address stays, as with 114.114.114.114. The remote one is an existing server with
// another tag if there is one; untagged servers are passed over. If "final" names a server that is
// not there, one is created under that name, so "doh" gets the address 1.1.1.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RuleModeDns,
    testing::Values(
        DnsCase{"NoDnsSection", "{}",
                R"([{"type": "udp", "tag": "dns-direct", "server": "223.5.5.5", "server_port": 53},
                    {"type": "udp", "tag": "cloudflare", "server": "1.1.1.1", "server_port": 53,
                     "detour": "proxy"}])",
                "cloudflare"},
        DnsCase{"DnsNotAMap", R"({"dns": [1]})",
                R"([{"type": "udp", "tag": "dns-direct", "server": "223.5.5.5", "server_port": 53},
                    {"type": "udp", "tag": "cloudflare", "server": "1.1.1.1", "server_port": 53,
                     "detour": "proxy"}])",
                "cloudflare"},
        DnsCase{"OneRemoteServer", R"({"dns": {"servers": [{"tag": "remote"}]}})",
                R"([{"type": "udp", "tag": "dns-direct", "server": "223.5.5.5", "server_port": 53},
                    {"tag": "remote"}])",
                "remote"},
        DnsCase{"FinalNamesAMissingServer", R"({"dns": {"final": "doh", "servers": "x"}})",
                R"([{"type": "udp", "tag": "dns-direct", "server": "223.5.5.5", "server_port": 53},
                    {"type": "udp", "tag": "doh", "server": "1.1.1.1", "server_port": 53,
                     "detour": "proxy"}])",
                "doh"},
        DnsCase{"ExistingDomesticServerAndUntaggedOnes",
                R"({"dns": {"servers": [{"tag": "dns-direct", "server": "114.114.114.114"},
                                        {"server": "untagged"}, 3, {"tag": "remote"}]}})",
                R"([{"tag": "dns-direct", "server": "114.114.114.114"}, {"server": "untagged"},
                    {}, {"tag": "remote"}])",
                "remote"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ResolverRuleCase {
  const char* name;
  const char* existingRules;
  bool added;
};

class DomesticResolverRouteRule : public testing::TestWithParam<ResolverRuleCase> {};

TEST_P(DomesticResolverRouteRule, IsAddedFirstUnlessTheServiceHasIt) {
  const ResolverRuleCase& c = GetParam();
  Json config = Json::object();
  // Indexing a missing key creates it, so this line makes the route section as well as its rules.
  config["route"]["rules"] = parse(c.existingRules);
  const Json rules = applyRoutingMode(config, RoutingMode::rule, {})["route"]["rules"];
  const Json existing = parse(c.existingRules);
  const std::size_t offset = c.added ? 1 : 0;
  // With one existing rule, the total is 1 + 1 + 3 = 5 if the resolver rule is added and 0 + 1 + 3
  // = 4 if not. The check has to stop the test on failure, because the lines below index into the
  // list.
  ASSERT_EQ(rules.size(), offset + existing.size() + 3);  // then the three mainland rules
  if (c.added) {
    expectJson(rules[0], parse(R"({"ip_cidr": ["223.5.5.5/32"], "outbound": "direct"})"));
  }
  for (std::size_t i = 0; i < existing.size(); ++i) expectJson(rules[offset + i], existing[i]);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DomesticResolverRouteRule,
    testing::Values(
        ResolverRuleCase{"NoRules", "[]", true},
        ResolverRuleCase{"AlreadyThere", R"([{"ip_cidr": ["223.5.5.5/32"], "outbound": "direct"}])",
                         false},
        ResolverRuleCase{"AmongOtherRanges",
                         R"([{"outbound": "direct", "ip_cidr": ["1.1.1.1/32", "223.5.5.5/32"]}])",
                         false},
        ResolverRuleCase{"ThroughTheProxy",
                         R"([{"ip_cidr": ["223.5.5.5/32"], "outbound": "proxy"}])", true},
        ResolverRuleCase{"RangeAsPlainText",
                         R"([{"ip_cidr": "223.5.5.5/32", "outbound": "direct"}])", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApplyRoutingMode, BlockOutboundOnlyForAnEnabledBlockRule) {
  const Json config = parse(R"({"outbounds": [{"type": "direct", "tag": "direct"}]})");
  const auto outboundsFor = [&](const QList<CustomRule>& rules) {
    return applyRoutingMode(config, RoutingMode::global, rules)["outbounds"];
  };
  // An enabled block rule with a blank value separates two decisions: the block outbound depends
  // on the action and the enabled flag, while the route rule also needs a value. So the outbound
  // appears although the rule list stays empty.
  const CustomRule blankBlock("b", CustomRuleType::domain, "  ", CustomRuleAction::block);
  expectJson(outboundsFor({blankBlock}),
             parse(R"([{"type": "direct", "tag": "direct"}, {"type": "block", "tag": "block"}])"));
  EXPECT_TRUE(
      applyRoutingMode(config, RoutingMode::global, {blankBlock})["route"]["rules"].empty());
  // The same rule switched off no longer asks for a block outbound, so the list stays as it was.
  expectJson(outboundsFor({blankBlock.copyWith(false)}), config["outbounds"]);
  expectJson(outboundsFor({}), config["outbounds"]);
}

TEST(ApplyRoutingMode, RuleSetsLeftAloneWhenNothingIsAdded) {
  // Global mode adds no rule sets, so even a value of the wrong type passes through unchanged.
  // Rule mode has two to add and replaces the junk with a proper list.
  const Json config = parse(R"({"route": {"rule_set": "junk"}})");
  EXPECT_EQ(applyRoutingMode(config, RoutingMode::global, {})["route"]["rule_set"], "junk");
  const Json ruleSets = applyRoutingMode(config, RoutingMode::rule, {})["route"]["rule_set"];
  ASSERT_EQ(ruleSets.size(), 2u);
  EXPECT_EQ(ruleSets[0]["tag"], "geosite-cn");
  EXPECT_EQ(ruleSets[1]["tag"], "geoip-cn");
}

TEST(CustomRulesToRouteRules, KeepsEnabledNonBlankRulesInOrder) {
  // The range is trimmed but keeps its capitals, while the domain suffix loses its leading dot and
  // is put in lower case. The blank rule and the disabled one are skipped without leaving an empty
  // entry, so four rules give two, still in the user's order.
  const QList<CustomRule> rules{
      CustomRule("1", CustomRuleType::ipCidr, " FE80::/10 ", CustomRuleAction::block),
      CustomRule("2", CustomRuleType::domain, " ", CustomRuleAction::proxy),
      CustomRule("3", CustomRuleType::domain, "A.example", CustomRuleAction::proxy, false),
      CustomRule("4", CustomRuleType::domainSuffix, ".Example.org", CustomRuleAction::proxy)};
  expectJson(customRulesToRouteRules(rules), parse(R"([
    {"ip_cidr": ["FE80::/10"], "outbound": "block"},
    {"domain_suffix": ["example.org"], "outbound": "proxy"}
  ])"));
}

}  // namespace
}  // namespace nimbo
