// The additions each connection mode makes to a prepared configuration, and the node tags the
// core controllers read from it.
#include <gtest/gtest.h>

#include <QStringList>
#include <string>

#include "core_config/mode_config.h"
#include "nimbo/build_settings.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Configurations are written with @DOMAIN@ and @FALLBACK@ for the build's service domain and
// first fallback server address.
Json parse(std::string text) {
  // The marker values come from the build settings, so the expected rules follow whatever domain
  // and address the build uses. front() needs the fallback list to hold at least one address.
  const std::pair<std::string, std::string> markers[] = {
      {"@DOMAIN@", std::string(build::kServiceDomain)},
      {"@FALLBACK@", std::string(build::kFallbackServerAddresses.front())}};
  for (const auto& [marker, value] : markers) {
    // Each search starts again at the beginning of the text, so a marker used several times in one
    // configuration is replaced everywhere. The loop ends only if the inserted value does not
    // contain its own marker.
    for (auto at = text.find(marker); at != std::string::npos; at = text.find(marker)) {
      text.replace(at, marker.size(), value);
    }
  }
  return Json::parse(text);
}

// Compared as indented text so that key order counts and a failure shows a readable diff.
void expectJson(const Json& actual, const Json& expected) {
  EXPECT_EQ(actual.dump(2), expected.dump(2));
}

// A fragment, not a full JSON value: four objects joined by commas, with no brackets around them
// and no comma after the last. A case splices it into a "rules" array and supplies its own comma
// when more rules follow. The markers stay in the text until parse() replaces them, so it must not
// go to Json::parse directly.
const std::string kFourRules = R"(
  {"action": "sniff"},
  {"protocol": "dns", "action": "hijack-dns"},
  {"domain_suffix": ["@DOMAIN@"], "outbound": "direct"},
  {"ip_cidr": ["@FALLBACK@/32"], "outbound": "direct"})";

// Mixes usable nodes with entries that must be passed over: two groups, one entry without a tag,
// one without a type and one that is a plain string. They stand between HK-01 and JP-01, so a
// reader that stopped at the first bad entry would lose JP-01.
const Json kNodes = parse(R"({"outbounds": [
  {"type": "selector", "tag": "proxy", "outbounds": ["HK-01", "JP-01"]},
  {"type": "urltest", "tag": "auto"},
  {"type": "vmess", "tag": "HK-01"},
  {"type": "trojan"},
  {"tag": "no-type"},
  "not a map",
  {"type": "trojan", "tag": "JP-01"},
  {"type": "direct", "tag": "direct"},
  {"type": "block", "tag": "block"}
]})");

TEST(OutboundNodeTags, KeepsTaggedNonGroupOutboundsInOrder) {
  // The selector, the urltest group and the direct outbound are left out, but a block outbound
  // counts as a node.
  EXPECT_EQ(outboundNodeTags(kNodes), (QStringList{u"HK-01"_s, u"JP-01"_s, u"block"_s}));
  // An "outbounds" that is a map, or a configuration that is itself an array, gives an empty list
  // and not an error.
  EXPECT_TRUE(outboundNodeTags(parse(R"({"outbounds": {"a": 1}})")).isEmpty());
  EXPECT_TRUE(outboundNodeTags(Json::array()).isEmpty());
}

TEST(SelectedOrFirstNode, FallsBackToFirstNodeThenDirect) {
  // JP-01 is the second node, so this answer cannot come from the fallback, which would give
  // HK-01.
  EXPECT_EQ(selectedOrFirstNode(kNodes, u"JP-01"_s), u"JP-01");
  // "proxy" does exist as a tag, but it names a group, so it is treated like the unknown tag below
  // and the first node is used.
  EXPECT_EQ(selectedOrFirstNode(kNodes, u"proxy"_s), u"HK-01");
  EXPECT_EQ(selectedOrFirstNode(kNodes, u"gone"_s), u"HK-01");
  const Json groupsOnly = parse(R"({"outbounds": [
    {"type": "selector", "tag": "proxy"}, {"type": "urltest", "tag": "auto"},
    {"type": "direct", "tag": "direct"}]})");
  EXPECT_EQ(selectedOrFirstNode(groupsOnly, u"proxy"_s), u"direct");
}

// Both texts may hold the markers, since the test body runs them through parse(). The name becomes
// part of the test's name, so it must be unique and made of letters and digits.
struct RouteCase {
  const char* name;
  std::string route;
  std::string expected;
};

// GoogleTest finds this through the argument's namespace and prints the short name in place of the
// raw contents of the struct.
void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class EnsureModernRouteActions : public testing::TestWithParam<RouteCase> {};

TEST_P(EnsureModernRouteActions, AddsWhatIsMissingAtTheHead) {
  const Json route = parse(GetParam().route);
  // The copy is compared again after the call, which shows that the route passed in was left as it
  // was.
  const Json before = route;
  expectJson(ensureModernRouteActions(route), parse(GetParam().expected));
  EXPECT_EQ(route, before);
}

// A required rule is added only when no equivalent is found at any position, and rules already
// there are not moved. In SniffAndHijackPresent two of the four exist, so just the domain and
// address rules go in front and the sniff rule ends up third. An equivalent may be written
// differently: "domain" serves as well as "domain_suffix", and the fallback address may be one of
// several in "ip_cidr". A dns rule without the hijack action does not count, so the last case
// still gets all four.
INSTANTIATE_TEST_SUITE_P(
    Routes, EnsureModernRouteActions,
    testing::Values(
        RouteCase{"NoRules", R"({"final": "proxy"})",
                  R"({"final": "proxy", "rules": [)" + kFourRules + "]}"},
        RouteCase{"NotAMap", R"("text")", R"({"rules": [)" + kFourRules + "]}"},
        RouteCase{"AllPresentAnywhere",
                  R"({"rules": [{"ip_cidr": ["@FALLBACK@/32", "10.0.0.0/8"], "outbound": "direct"},
                    {"domain": ["@DOMAIN@"], "outbound": "direct"},
                    {"protocol": "dns", "action": "hijack-dns"}, {"action": "sniff"}]})",
                  R"({"rules": [{"ip_cidr": ["@FALLBACK@/32", "10.0.0.0/8"], "outbound": "direct"},
                    {"domain": ["@DOMAIN@"], "outbound": "direct"},
                    {"protocol": "dns", "action": "hijack-dns"}, {"action": "sniff"}]})"},
        RouteCase{"SniffAndHijackPresent",
                  R"({"rules": [{"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"},
                    {"rule_set": "x", "outbound": "proxy"}]})",
                  R"({"rules": [{"domain_suffix": ["@DOMAIN@"], "outbound": "direct"},
                    {"ip_cidr": ["@FALLBACK@/32"], "outbound": "direct"},
                    {"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"},
                    {"rule_set": "x", "outbound": "proxy"}]})"},
        // The service's addresses routed anywhere but direct do not count, and rules that are
        // not maps are carried over as empty maps.
        RouteCase{"ProxiedServiceDomain",
                  R"({"rules": [{"domain_suffix": ["@DOMAIN@"], "outbound": "proxy"}, 7,
                    {"protocol": "dns"}]})",
                  R"({"rules": [)" + kFourRules +
                      R"(, {"domain_suffix": ["@DOMAIN@"], "outbound": "proxy"}, {},
                    {"protocol": "dns"}]})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildDesktopProcessConfig, ReplacesInboundsAndAddsTheDirectResolver) {
  const Json config = parse(R"({
    "log": {"level": "warn"},
    "dns": {"servers": [{"type": "udp", "tag": "remote", "server": "8.8.8.8"}], "final": "remote"},
    "inbounds": [{"type": "tun", "tag": "tun-in"}, {"type": "socks", "tag": "s"}],
    "outbounds": [{"type": "vmess", "tag": "HK-01"}],
    "route": {"rules": [{"domain_suffix": ["corp.example"], "outbound": "direct"}],
              "final": "proxy"},
    "experimental": {"cache_file": {"enabled": true}}
  })");
  const Json before = config;
  // Neither old inbound survives; one local mixed inbound takes their place. dns-direct goes ahead
  // of the existing server while "final" still names remote. The resolver's own address comes
  // first in the rules, then the four fixed rules, then the configuration's own. As key order is
  // compared, "default_domain_resolver" has to follow "final", being the newer key.
  expectJson(buildDesktopProcessConfig(config), parse(R"({
    "log": {"level": "warn"},
    "dns": {"servers": [{"type": "udp", "tag": "dns-direct", "server": "223.5.5.5", "server_port": 53},
                        {"type": "udp", "tag": "remote", "server": "8.8.8.8"}],
            "final": "remote"},
    "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 7897}],
    "outbounds": [{"type": "vmess", "tag": "HK-01"}],
    "route": {"rules": [{"ip_cidr": ["223.5.5.5/32"], "outbound": "direct"},)" +
                                                      kFourRules + R"(,
                        {"domain_suffix": ["corp.example"], "outbound": "direct"}],
              "final": "proxy", "default_domain_resolver": "dns-direct"},
    "experimental": {"cache_file": {"enabled": true}}
  })"));
  EXPECT_EQ(config, before);
}

TEST(BuildDesktopProcessConfig, FillsMissingSectionsAndKeepsExistingResolverParts) {
  // Sections that were absent are appended after "outbounds" in the order inbounds, dns, route,
  // and no "log" section is added.
  expectJson(buildDesktopProcessConfig(parse(R"({"outbounds": []})")), parse(R"({
    "outbounds": [],
    "inbounds": [{"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 7897}],
    "dns": {"servers": [{"type": "udp", "tag": "dns-direct", "server": "223.5.5.5", "server_port": 53}]},
    "route": {"rules": [{"ip_cidr": ["223.5.5.5/32"], "outbound": "direct"},)" +
                                                                             kFourRules + R"(],
              "default_domain_resolver": "dns-direct"}
  })"));

  // The tag alone decides whether the direct resolver is present, so this https server with
  // another address is kept and no second one is added.
  const Json own = buildDesktopProcessConfig(parse(R"({
    "dns": {"servers": [{"type": "https", "tag": "dns-direct", "server": "1.12.12.12"}]},
    "route": {"rules": [{"ip_cidr": ["1.1.1.1/32", "223.5.5.5/32"], "outbound": "direct"}]}
  })"));
  expectJson(own["dns"]["servers"],
             parse(R"([{"type": "https", "tag": "dns-direct", "server": "1.12.12.12"}])"));
  expectJson(own["route"]["rules"].back(),
             parse(R"({"ip_cidr": ["1.1.1.1/32", "223.5.5.5/32"], "outbound": "direct"})"));
  EXPECT_EQ(own["route"]["rules"].size(), 5u);
}

}  // namespace
}  // namespace nimbo
