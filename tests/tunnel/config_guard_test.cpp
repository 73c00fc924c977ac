// The configuration guard on its own: what a TUN configuration of this product needs passes
// unchanged, and every option that would let the caller steer the privileged core at a file,
// program or control surface is refused by name.
#include <gtest/gtest.h>

#include <cctype>
#include <nlohmann/json.hpp>
#include <optional>
#include <tuple>

#include "tunnel_link/config_guard.h"

namespace nimbo::tunnel {
namespace {

using Json = nlohmann::ordered_json;

// The shape the client sends: TUN inbound, nodes, selector, DNS, rule mode's remote rule sets.
Json ClientTunConfig() {
  // Parsed anew on each call, so a test can change its copy and still compare with a fresh one.
  // Tests depend on the positions in the lists: there are seven outbounds, so an appended one has
  // index 7, and index 3 is the vmess node. The "path" options stand where they are allowed, in an
  // https DNS server and in transports; elsewhere the same name is refused.
  return Json::parse(R"({
    "log": {"level": "info", "timestamp": true},
    "dns": {"servers": [{"type": "udp", "tag": "dns-direct", "server": "223.5.5.5",
                         "server_port": 53},
                        {"type": "https", "tag": "cloudflare", "server": "1.1.1.1",
                         "path": "/dns-query", "detour": "proxy"},
                        {"tag": "legacy", "address": "tls://8.8.8.8"}],
            "rules": [{"rule_set": "geosite-cn", "server": "dns-direct"}],
            "final": "cloudflare", "independent_cache": true},
    "inbounds": [{"type": "tun", "tag": "tun-in", "interface_name": "NimboTunnel",
                  "address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"], "mtu": 1500,
                  "auto_route": true, "strict_route": false, "stack": "mixed"}],
    "outbounds": [{"type": "selector", "tag": "proxy", "outbounds": ["hk-1"], "default": "hk-1"},
                  {"type": "shadowsocks", "tag": "hk-1", "server": "203.0.113.5",
                   "server_port": 8388, "method": "aes-128-gcm", "password": "p"},
                  {"type": "vless", "tag": "jp-1", "server": "jp.example", "server_port": 443,
                   "uuid": "u", "tls": {"enabled": true, "server_name": "jp.example"},
                   "transport": {"type": "ws", "path": "/ray", "headers": {"Host": "jp.example"}}},
                  {"type": "vmess", "tag": "us-1", "server": "us.example", "server_port": 443,
                   "uuid": "u", "transport": {"type": "httpupgrade", "path": "/up"}},
                  {"type": "direct", "tag": "direct"}, {"type": "block", "tag": "block"},
                  {"type": "dns", "tag": "dns-out"}],
    "route": {"rules": [{"action": "sniff"}, {"protocol": "dns", "action": "hijack-dns"},
                        {"process_path": ["/usr/bin/curl"], "outbound": "direct"},
                        {"ip_cidr": ["223.5.5.5/32"], "outbound": "direct"}],
              "rule_set": [{"type": "remote", "tag": "geosite-cn", "format": "binary",
                            "url": "https://download.nimbo.example/rules/geosite-cn.srs",
                            "download_detour": "direct", "update_interval": "7d"}],
              "final": "proxy", "auto_detect_interface": true,
              "default_domain_resolver": "dns-direct"},
    "experimental": {"cache_file": {"enabled": true, "store_rdrc": true}}
  })");
}

TEST(ConfigGuardTest, ClientConfigurationPassesUnchanged) {
  const GuardedConfig guarded = guardCoreConfig(ClientTunConfig().dump());
  // An assertion, because a refusal leaves the configuration empty and parsing an empty text would
  // throw in the next step.
  ASSERT_EQ(guarded.refused, "");
  // Both sides are compared as parsed values, so the guard may write its output with other
  // spacing.
  EXPECT_EQ(Json::parse(guarded.config), ClientTunConfig());
  EXPECT_TRUE(guarded.dropped.empty());
}

TEST(ConfigGuardTest, LocalProxyInboundsOnLoopbackPass) {
  Json config = ClientTunConfig();
  for (const char* inbound :
       {R"({"type":"mixed","tag":"m","listen":"127.0.0.1","listen_port":7897})",
        R"({"type":"socks","tag":"s","listen":"::1","listen_port":1080})",
        R"({"type":"http","tag":"h","listen":"127.0.0.2"})"}) {
    config["inbounds"].push_back(Json::parse(inbound));
  }
  const GuardedConfig guarded = guardCoreConfig(config.dump());
  EXPECT_EQ(guarded.refused, "");
  EXPECT_EQ(Json::parse(guarded.config), config);
}

TEST(ConfigGuardTest, LogOutputIsDroppedNotRefused) {
  Json config = ClientTunConfig();
  config["log"]["output"] = "/etc/cron.d/x";
  const GuardedConfig guarded = guardCoreConfig(config.dump());
  ASSERT_EQ(guarded.refused, "");
  // A dropped option is reported by its dotted path, the same way a refused one is named.
  EXPECT_EQ(guarded.dropped, std::vector<std::string>{"log.output"});
  EXPECT_EQ(Json::parse(guarded.config)["log"],
            Json::parse(R"({"level":"info","timestamp":true})"));
}

struct RefusalCase {
  std::string name;
  // A JSON merge patch applied to the client configuration.
  std::string patch;
  // The whole message, compared exactly, including the index in a list and the remark in brackets.
  std::string refused;
};

class ConfigGuardRefusalTest : public testing::TestWithParam<RefusalCase> {};

// The patched configuration differs from one known to pass only by the patch, so the refusal must
// come from there.
TEST_P(ConfigGuardRefusalTest, RefusesAndNamesTheOption) {
  Json config = ClientTunConfig();
  // Objects are merged and lists replaced. The CacheFilePath patch adds a path beside "enabled"
  // and "store_rdrc", whereas a patch with outbounds leaves just its own entry, which is why the
  // messages say outbounds[0].
  config.merge_patch(Json::parse(GetParam().patch));
  const GuardedConfig guarded = guardCoreConfig(config.dump());
  EXPECT_EQ(guarded.refused, GetParam().refused);
  // No partly filtered configuration is handed out along with a refusal.
  EXPECT_EQ(guarded.config, "");
}

// A message takes one of three forms: the option's path alone when the name is refused, the path
// with the quoted value when the value is, and the path with a remark in brackets when something
// is missing or has the wrong shape or range. LoopbackLookalike is there for a check that compares
// just the beginning of the address: "127.0.0.1.evil" starts like a loopback address but is a host
// name. PrivilegedPort uses 80 on an accepted address, so that the port alone is at fault.
INSTANTIATE_TEST_SUITE_P(
    Options, ConfigGuardRefusalTest,
    testing::Values(
        RefusalCase{"CacheFilePath", R"({"experimental":{"cache_file":{"path":"/etc/passwd"}}})",
                    "option experimental.cache_file.path is not allowed"},
        RefusalCase{"ClashApi", R"({"experimental":{"clash_api":{"external_controller":":9090"}}})",
                    "option experimental.clash_api is not allowed"},
        RefusalCase{"LocalRuleSet",
                    R"({"route":{"rule_set":[{"type":"local","tag":"x","path":"/root/x.srs"}]}})",
                    "option route.rule_set[0].type \"local\" is not allowed"},
        RefusalCase{"RuleSetPathOnRemote",
                    R"({"route":{"rule_set":[{"type":"remote","tag":"x","url":"https://a/x",)"
                    R"("path":"/root/x.srs"}]}})",
                    "option route.rule_set[0].path is not allowed"},
        RefusalCase{"RuleSetFileUrl",
                    R"({"route":{"rule_set":[{"type":"remote","tag":"x","url":"file:///x"}]}})",
                    "option route.rule_set[0].url \"file:///x\" is not allowed"},
        RefusalCase{"TorOutbound",
                    R"({"outbounds":[{"type":"tor","tag":"t","executable_path":"/tmp/evil"}]})",
                    "option outbounds[0].type \"tor\" is not allowed"},
        RefusalCase{
            "TlsCertificateFile",
            R"({"outbounds":[{"type":"trojan","tag":"t","tls":{"certificate_path":"/x"}}]})",
            "option outbounds[0].tls.certificate_path is not allowed"},
        RefusalCase{
            "SshKeyFile",
            R"({"outbounds":[{"type":"ssh","tag":"s","private_key_path":"/root/.ssh/id"}]})",
            "option outbounds[0].private_key_path is not allowed"},
        RefusalCase{"NetworkNamespace",
                    R"({"outbounds":[{"type":"direct","tag":"d","netns":"/run/netns/x"}]})",
                    "option outbounds[0].netns is not allowed"},
        RefusalCase{"PathOutsideATransport",
                    R"({"outbounds":[{"type":"socks","tag":"s","path":"/x"}]})",
                    "option outbounds[0].path is not allowed"},
        RefusalCase{"HostsFile", R"({"dns":{"servers":[{"type":"hosts","tag":"h","path":"/x"}]}})",
                    "option dns.servers[0].path is not allowed"},
        RefusalCase{"ResolvedServer", R"({"dns":{"servers":[{"type":"resolved","tag":"r"}]}})",
                    "option dns.servers[0].type \"resolved\" is not allowed"},
        RefusalCase{"InboundSystemProxy",
                    R"({"inbounds":[{"type":"mixed","tag":"m","set_system_proxy":true}]})",
                    "option inbounds[0].set_system_proxy is not allowed"},
        RefusalCase{"InboundAcme",
                    R"({"inbounds":[{"type":"http","tag":"h","tls":{"acme":{"domain":["a"]}}}]})",
                    "option inbounds[0].tls.acme is not allowed"},
        RefusalCase{"ServerInbound", R"({"inbounds":[{"type":"hysteria2","tag":"h"}]})",
                    "option inbounds[0].type \"hysteria2\" is not allowed"},
        RefusalCase{"TailscaleEndpoint",
                    R"({"endpoints":[{"type":"tailscale","tag":"t","state_directory":"/x"}]})",
                    "option endpoints[0].type \"tailscale\" is not allowed"},
        RefusalCase{"Services", R"({"services":[{"type":"derp"}]})",
                    "option services is not allowed"},
        RefusalCase{"SystemClock", R"({"ntp":{"enabled":true,"write_to_system":true}})",
                    "option ntp is not allowed"},
        RefusalCase{"UnknownLogOption", R"({"log":{"file":"/x"}})",
                    "option log.file is not allowed"},
        RefusalCase{"OutboundWithoutType", R"({"outbounds":[{"tag":"x"}]})",
                    "option outbounds[0].type (missing) is not allowed"},
        RefusalCase{"OutboundsNotAList", R"({"outbounds":{"type":"direct"}})",
                    "option outbounds (not a list) is not allowed"},
        RefusalCase{"ProxyOnEveryAddress",
                    R"({"inbounds":[{"type":"mixed","tag":"m","listen":"0.0.0.0",)"
                    R"("listen_port":8080}]})",
                    "option inbounds[0].listen (not a loopback address) is not allowed"},
        RefusalCase{"ProxyOnEveryV6Address",
                    R"({"inbounds":[{"type":"socks","tag":"s","listen":"::","listen_port":8080}]})",
                    "option inbounds[0].listen (not a loopback address) is not allowed"},
        RefusalCase{"ProxyWithoutAddress",
                    R"({"inbounds":[{"type":"http","tag":"h","listen_port":8080}]})",
                    "option inbounds[0].listen (not a loopback address) is not allowed"},
        RefusalCase{"LoopbackLookalike",
                    R"({"inbounds":[{"type":"mixed","tag":"m","listen":"127.0.0.1.evil"}]})",
                    "option inbounds[0].listen (not a loopback address) is not allowed"},
        RefusalCase{"PrivilegedPort",
                    R"({"inbounds":[{"type":"mixed","tag":"m","listen":"127.0.0.1",)"
                    R"("listen_port":80}]})",
                    "option inbounds[0].listen_port (below 1024) is not allowed"},
        RefusalCase{"WireGuardListens",
                    R"({"endpoints":[{"type":"wireguard","tag":"w","listen_port":51820}]})",
                    "option endpoints[0].listen_port is not allowed"},
        RefusalCase{"WireGuardSystemInterface",
                    R"({"endpoints":[{"type":"wireguard","tag":"w","system":true}]})",
                    "option endpoints[0].system is not allowed"},
        RefusalCase{"OutboundMark",
                    R"({"outbounds":[{"type":"direct","tag":"d","routing_mark":255}]})",
                    "option outbounds[0].routing_mark is not allowed"},
        RefusalCase{"RouteDefaultMark", R"({"route":{"default_mark":255}})",
                    "option route.default_mark is not allowed"},
        RefusalCase{"OutboundInterface",
                    R"({"outbounds":[{"type":"direct","tag":"d","bind_interface":"eth0"}]})",
                    "option outbounds[0].bind_interface is not allowed"},
        RefusalCase{"RouteInterface", R"({"route":{"default_interface":"eth0"}})",
                    "option route.default_interface is not allowed"},
        RefusalCase{"DnsServerMark",
                    R"({"dns":{"servers":[{"type":"udp","tag":"u","server":"1.1.1.1",)"
                    R"("routing_mark":1}]}})",
                    "option dns.servers[0].routing_mark is not allowed"},
        RefusalCase{"PlainHttpRuleSet",
                    R"({"route":{"rule_set":[{"type":"remote","tag":"x","url":"http://a/x"}]}})",
                    "option route.rule_set[0].url \"http://a/x\" is not allowed"}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return info.param.name; });

// Refused options under other spellings of their names, which the core's decoder still takes for
// them: all capitals, mixed case, and Unicode letters that fold to ASCII ones ("ſ" for "s", the
// Kelvin sign for "k").
enum class Spelling { upper, mixed, unicode };

// One refused option to be tried in several spellings. The patch is plain text and not parsed JSON
// until the name has been put in.
struct SpelledCase {
  std::string name;
  // A JSON merge patch with the placeholder NAME where the refused option's name goes.
  std::string patch;
  // The option's name as the core knows it.
  std::string option;
};

// Returns the option's name in another spelling. For "clash_api" the results are "CLASH_API",
// "ClAsH_ApI" and "claſh_api". A name without "s" or "k", such as "path", comes back unchanged
// from the Unicode spelling, and the caller has to notice that.
std::string Spell(const std::string& option, Spelling spelling) {
  std::string spelled;
  // One replaced letter is enough to take a name outside ASCII, so "services" becomes "ſervices"
  // and its last "s" stays.
  bool replaced = false;
  for (std::size_t i = 0; i < option.size(); ++i) {
    const char c = option[i];
    if (spelling == Spelling::upper) {
      // toupper is undefined for negative values, which a plain char can have, hence the cast to
      // unsigned char first.
      spelled += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    } else if (spelling == Spelling::mixed) {
      // Counting starts at 0, so the first letter is a capital: "path" becomes "PaTh". An
      // underscore takes up a position too.
      spelled += i % 2 == 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    } else if (!replaced && c == 's') {
      // Written as its two UTF-8 bytes, so the result does not depend on the encoding of the
      // source.
      spelled += "\xC5\xBF";  // U+017F LATIN SMALL LETTER LONG S
      replaced = true;
    } else if (!replaced && c == 'k') {
      // Three bytes in UTF-8. Among the names in the table it is "private_key_path" that comes
      // here, since it has a "k" and no "s".
      spelled += "\xE2\x84\xAA";  // U+212A KELVIN SIGN
      replaced = true;
    } else {
      spelled += c;
    }
  }
  return spelled;
}

using SpelledParam = std::tuple<SpelledCase, Spelling>;

class ConfigGuardSpellingTest : public testing::TestWithParam<SpelledParam> {};

// Joins the case name and the spelling, as in "ClashApiMixed". The case name alone would occur
// three times, and GoogleTest requires unique test names.
std::string SpelledCaseName(const testing::TestParamInfo<SpelledParam>& info) {
  // Indexed by the value of the enumerator, so the order must stay that of Spelling.
  static const char* const kSpellings[] = {"Upper", "Mixed", "Unicode"};
  return std::get<0>(info.param).name + kSpellings[static_cast<int>(std::get<1>(info.param))];
}

// Puts the respelled name into the patch and expects a refusal. The exact message is left open
// because it depends on the spelling.
TEST_P(ConfigGuardSpellingTest, OtherSpellingsAreRefusedToo) {
  const auto& [spelledCase, spelling] = GetParam();
  const std::string spelled = Spell(spelledCase.option, spelling);
  // Without this the unchanged name would be tested once more, and the check for the remark about
  // ASCII below would fail on it.
  if (spelling == Spelling::unicode && spelled == spelledCase.option) {
    GTEST_SKIP() << "no letter of this name has a Unicode fold";
  }
  std::string patch = spelledCase.patch;
  // Replaces the first NAME, four characters long. A patch without it would make replace throw,
  // because find then returns npos.
  patch.replace(patch.find("NAME"), 4, spelled);
  Json config = ClientTunConfig();
  // To the JSON library "PATH" and "path" are different members, so the respelled option is added
  // beside what the configuration already has.
  config.merge_patch(Json::parse(patch));
  const GuardedConfig guarded = guardCoreConfig(config.dump());
  EXPECT_NE(guarded.refused, "") << spelled;
  EXPECT_EQ(guarded.config, "");
  // A name with other than ASCII letters is refused for that very reason, so the message carries
  // this remark. The upper and mixed spellings stay within ASCII.
  if (spelling == Spelling::unicode) {
    EXPECT_NE(guarded.refused.find("(name outside ASCII)"), std::string::npos) << guarded.refused;
  }
}

// Combine pairs 16 options with 3 spellings, which gives 48 tests. Eight of the names have neither
// "s" nor "k", among them "path", "type" and "url", and are skipped in the Unicode spelling.
// ForbiddenType and RuleSetUrl respell an option that is permitted in itself: there the value is
// what must be refused, so the guard has to find the value under the other spelling.
INSTANTIATE_TEST_SUITE_P(
    Options, ConfigGuardSpellingTest,
    testing::Combine(
        testing::Values(
            SpelledCase{"CacheFilePath", R"({"experimental":{"cache_file":{"NAME":"/x"}}})",
                        "path"},
            SpelledCase{"ClashApi", R"({"experimental":{"NAME":{}}})", "clash_api"},
            SpelledCase{"Services", R"({"NAME":[{"type":"derp"}]})", "services"},
            SpelledCase{"Certificate", R"({"NAME":{"store":"none"}})", "certificate"},
            SpelledCase{"TlsCertificate",
                        R"({"outbounds":[{"type":"trojan","tag":"t","tls":{"NAME":"/x"}}]})",
                        "certificate_path"},
            SpelledCase{"SshKey",
                        R"({"outbounds":[{"type":"ssh","tag":"s","NAME":"/root/.ssh/id"}]})",
                        "private_key_path"},
            SpelledCase{"SystemProxy", R"({"inbounds":[{"type":"tun","tag":"t","NAME":true}]})",
                        "set_system_proxy"},
            SpelledCase{"NetworkNamespace",
                        R"({"outbounds":[{"type":"direct","tag":"d","NAME":"/run/netns/x"}]})",
                        "netns"},
            SpelledCase{"TorArguments",
                        R"({"outbounds":[{"type":"direct","tag":"d","NAME":["-f"]}]})",
                        "extra_args"},
            SpelledCase{"Masquerade",
                        R"({"outbounds":[{"type":"direct","tag":"d","NAME":"file:///"}]})",
                        "masquerade"},
            SpelledCase{"HostsFile",
                        R"({"dns":{"servers":[{"type":"hosts","tag":"h","NAME":"/x"}]}})", "path"},
            SpelledCase{"StateDirectory",
                        R"({"outbounds":[{"type":"direct","tag":"d","NAME":"/x"}]})",
                        "state_directory"},
            SpelledCase{"LogFileUnknownOption", R"({"log":{"NAME":"/x"}})", "file"},
            SpelledCase{"ForbiddenType", R"({"outbounds":[{"tag":"t","NAME":"tor"}]})", "type"},
            SpelledCase{
                "RuleSetUrl",
                R"({"route":{"rule_set":[{"type":"remote","tag":"x","NAME":"file:///x"}]}})",
                "url"},
            SpelledCase{"UserSelector", R"({"inbounds":[{"type":"tun","tag":"t","NAME":[0]}]})",
                        "include_uid"}),
        testing::Values(Spelling::upper, Spelling::mixed, Spelling::unicode)),
    SpelledCaseName);

// An object may not name an option twice in spellings that fold alike: the core takes the later
// one, so a guard that read the earlier would be looking at the wrong value.
TEST(ConfigGuardTest, RefusesNamesThatFoldAlike) {
  Json config = ClientTunConfig();
  // This is the eighth outbound, hence index 7 in the message. The entry also has a forbidden
  // EXECUTABLE_PATH, but the doubled name is what gets reported.
  config["outbounds"].push_back(
      Json::parse(R"({"type":"direct","tag":"d","TYPE":"tor","EXECUTABLE_PATH":"/tmp/x"})"));
  EXPECT_EQ(guardCoreConfig(config.dump()).refused,
            "option outbounds[7].TYPE (same name twice) is not allowed");

  config = ClientTunConfig();
  // On its own a log output would merely be dropped. Here "LOG" stands beside the "log" section of
  // the client configuration, and the doubled section name is refused.
  config["LOG"] = Json::parse(R"({"output":"/etc/x"})");
  EXPECT_EQ(guardCoreConfig(config.dump()).refused, "option LOG (same name twice) is not allowed");
}

// Dropping must follow the same folding of names as refusing: an "OutPut" that was passed on would
// still be taken by the core as its log file.
TEST(ConfigGuardTest, LogOutputInAnySpellingIsDropped) {
  Json config = ClientTunConfig();
  config["log"]["OutPut"] = "/etc/cron.d/x";
  const GuardedConfig guarded = guardCoreConfig(config.dump());
  ASSERT_EQ(guarded.refused, "");
  EXPECT_EQ(Json::parse(guarded.config)["log"],
            Json::parse(R"({"level":"info","timestamp":true})"));
}

// One configuration that selects traffic by user, with the caller for whom it is checked.
struct SelectorCase {
  std::string name;
  std::string patch;
  // Empty when the configuration passes.
  std::string refused;
  // Last and with a default, so that cases may leave it out; std::nullopt stands for a caller who
  // is not known.
  std::optional<unsigned long> callerUid = 1000;
};

class ConfigGuardUserSelectorTest : public testing::TestWithParam<SelectorCase> {};

// The caller is uid 1000, "alice": a core run for her may pick her own traffic only.
TEST_P(ConfigGuardUserSelectorTest, AllowsOnlyTheCaller) {
  Json config = ClientTunConfig();
  config.merge_patch(Json::parse(GetParam().patch));
  // The user id and the name are both given, since rules can select by either: include_uid is held
  // against 1000 and "user" against "alice".
  const GuardedConfig guarded = guardCoreConfig(
      config.dump(), GuardOptions{GuardPolicy::refuse, GetParam().callerUid, "alice"});
  EXPECT_EQ(guarded.refused, GetParam().refused);
  // The configuration must be empty exactly when a refusal is expected.
  EXPECT_EQ(guarded.config.empty(), !GetParam().refused.empty());
}

// Accepted are selectors that cover the caller and nobody else, whether given as a single value or
// as a list. "1000:1000" passes, while "1000:1001" reaches one user further and is refused. In
// [1000,0] a single other id spoils the list, and "1000" as text is not taken for the number.
// Excluding is judged like including. InsideLogicalRule requires the check to go into nested
// rules, and NoCallerKnown sends the same patch as OwnUid but has no caller to match it with.
INSTANTIATE_TEST_SUITE_P(
    Selectors, ConfigGuardUserSelectorTest,
    testing::Values(
        SelectorCase{"OwnUid", R"({"inbounds":[{"type":"tun","include_uid":[1000]}]})", ""},
        SelectorCase{"OwnUidAlone", R"({"inbounds":[{"type":"tun","exclude_uid":1000}]})", ""},
        SelectorCase{"OwnRange",
                     R"({"inbounds":[{"type":"tun","include_uid_range":["1000:1000"]}]})", ""},
        SelectorCase{"OwnName", R"({"route":{"rules":[{"user":["alice"],"outbound":"direct"}]}})",
                     ""},
        SelectorCase{"RootsTraffic", R"({"inbounds":[{"type":"tun","include_uid":[1000,0]}]})",
                     "option inbounds[0].include_uid (names another user) is not allowed"},
        SelectorCase{"ExcludeOthers", R"({"inbounds":[{"type":"tun","exclude_uid":[0]}]})",
                     "option inbounds[0].exclude_uid (names another user) is not allowed"},
        SelectorCase{"UidAsText", R"({"inbounds":[{"type":"tun","include_uid":["1000"]}]})",
                     "option inbounds[0].include_uid (names another user) is not allowed"},
        SelectorCase{"WideRange",
                     R"({"inbounds":[{"type":"tun","include_uid_range":["0:65535"]}]})",
                     "option inbounds[0].include_uid_range (names another user) is not allowed"},
        SelectorCase{"ExcludeRange",
                     R"({"inbounds":[{"type":"tun","exclude_uid_range":"1000:1001"}]})",
                     "option inbounds[0].exclude_uid_range (names another user) is not allowed"},
        SelectorCase{"RouteRuleUid", R"({"route":{"rules":[{"user_id":[0],"outbound":"proxy"}]}})",
                     "option route.rules[0].user_id (names another user) is not allowed"},
        SelectorCase{"RouteRuleName", R"({"route":{"rules":[{"user":"root","outbound":"proxy"}]}})",
                     "option route.rules[0].user (names another user) is not allowed"},
        SelectorCase{"InsideLogicalRule",
                     R"({"route":{"rules":[{"type":"logical","mode":"or","rules":[)"
                     R"({"user_id":[0]}],"outbound":"proxy"}]}})",
                     "option route.rules[0].rules[0].user_id (names another user) is not allowed"},
        SelectorCase{"DnsRule", R"({"dns":{"rules":[{"user_id":[0],"server":"cloudflare"}]}})",
                     "option dns.rules[0].user_id (names another user) is not allowed"},
        SelectorCase{"NoCallerKnown", R"({"inbounds":[{"type":"tun","include_uid":[1000]}]})",
                     "option inbounds[0].include_uid (names another user) is not allowed",
                     std::nullopt}),
    [](const testing::TestParamInfo<SelectorCase>& info) { return info.param.name; });

// The client's policy: what offends goes, the rest stays, and an entry that would mean more
// without the offending option goes whole.
TEST(ConfigGuardTest, DropPolicyRemovesOnlyWhatOffends) {
  // The configuration is given eight offending parts in different places, and the checks below
  // look both at what has gone and at what was kept.
  Json config = ClientTunConfig();
  // The lists for inbounds and rules are replaced, each by one entry that offends and one that
  // does not. The experimental section is merged, so its cache_file stays beside the added
  // clash_api.
  config.merge_patch(Json::parse(R"({
    "log": {"output": "/x"},
    "inbounds": [{"type": "mixed", "tag": "wide", "listen": "0.0.0.0", "listen_port": 8080},
                 {"type": "mixed", "tag": "local", "listen": "127.0.0.1", "listen_port": 7897}],
    "route": {"rules": [{"user_id": [0], "outbound": "proxy"},
                        {"ip_cidr": ["10.0.0.0/8"], "outbound": "direct"}]},
    "experimental": {"clash_api": {"external_controller": "0.0.0.0:9090"}},
    "services": [{"type": "derp"}]
  })"));
  // Index 3 is the vmess node, which has no tls section of its own in the client configuration.
  config["outbounds"][3]["tls"] = Json::parse(R"({"enabled":true,"CERTIFICATE_PATH":"/x"})");
  config["outbounds"].push_back(Json::parse(R"({"type":"tor","tag":"t"})"));
  const std::string longS = "\xC5\xBF";  // U+017F, which the core folds to "s"
  // A second spelling of "services", which the plain one must not hide from the guard.
  config[longS + "ervices"] = Json::array();

  // Apart from the policy the options keep their defaults; no caller is named.
  GuardOptions options;
  options.policy = GuardPolicy::drop;
  const GuardedConfig guarded = guardParsedCoreConfig(config, options);
  ASSERT_EQ(guarded.refused, "");
  const Json result = Json::parse(guarded.config);
  EXPECT_EQ(result["inbounds"], Json::parse(R"([{"type":"mixed","tag":"local",)"
                                            R"("listen":"127.0.0.1","listen_port":7897}])"));
  // Without its user_id the first rule would read {"outbound":"proxy"} and no longer be limited to
  // one user, so it is removed as a whole.
  EXPECT_EQ(result["route"]["rules"],
            Json::parse(R"([{"ip_cidr":["10.0.0.0/8"],"outbound":"direct"}])"));
  // Here taking out the one option is enough, and the node keeps its tls section.
  EXPECT_EQ(result["outbounds"][3]["tls"], Json::parse(R"({"enabled":true})"));
  // Seven again: the added tor outbound is gone, and the vmess node was kept.
  EXPECT_EQ(result["outbounds"].size(), ClientTunConfig()["outbounds"].size());
  EXPECT_EQ(result["experimental"], ClientTunConfig()["experimental"]);
  EXPECT_EQ(result["log"], Json::parse(R"({"level":"info","timestamp":true})"));
  EXPECT_FALSE(result.contains("services"));
  // The eight are log.output, the wide inbound, the rule with user_id, clash_api, services,
  // CERTIFICATE_PATH, the tor outbound and the "services" written with U+017F. The last one is not
  // checked by name above, so this count is what covers it.
  EXPECT_EQ(guarded.dropped.size(), 8u) << testing::PrintToString(guarded.dropped);
}

struct MalformedCase {
  std::string name;
  std::string text;
  // Just the beginning of the message, so that further detail may follow it.
  std::string refusedPrefix;
};

class ConfigGuardMalformedTest : public testing::TestWithParam<MalformedCase> {};

TEST_P(ConfigGuardMalformedTest, RefusesWithoutCrashing) {
  const GuardedConfig guarded = guardCoreConfig(GetParam().text);
  // substr stops at the end of a shorter message without throwing, so such a message simply
  // compares unequal. The full text is printed on failure.
  EXPECT_EQ(guarded.refused.substr(0, GetParam().refusedPrefix.size()), GetParam().refusedPrefix)
      << guarded.refused;
  EXPECT_EQ(guarded.config, "");
}

// Binary gives its length, 4, because the text begins with a NUL byte. In InvalidUtf8 the byte C3
// calls for a continuation byte, but 28 is an ordinary bracket. DeepNesting is an array at the top
// like the case before it, yet its depth is reported, so depth is judged before the kind of
// document. DeepInsideAllowedSection has 3 levels around its 70 brackets, 73 in all and above the
// limit of 64, in a place where lists are otherwise allowed.
INSTANTIATE_TEST_SUITE_P(
    Texts, ConfigGuardMalformedTest,
    testing::Values(
        MalformedCase{"Empty", "", "not valid JSON"},
        MalformedCase{"Truncated", R"({"log":{"level":)", "not valid JSON"},
        MalformedCase{"Binary", std::string("\x00\x01\xff{", 4), "not valid JSON"},
        MalformedCase{"InvalidUtf8", "{\"log\":{\"level\":\"\xc3\x28\"}}", "not valid JSON"},
        MalformedCase{"Array", "[]", "not a JSON object"},
        MalformedCase{"DeepNesting", std::string(100000, '[') + std::string(100000, ']'),
                      "nested deeper than 64 levels"},
        MalformedCase{
            "DeepInsideAllowedSection",
            R"({"route":{"rules":[)" + std::string(70, '[') + std::string(70, ']') + "]}}",
            "nested deeper than 64 levels"}),
    [](const testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

}  // namespace
}  // namespace nimbo::tunnel
