// The configurations a current core refuses, with the core's own message for each: the stand-in
// core's check must refuse them alike, and the real core's check is held against the same table.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "client_config.h"

namespace nimbo::standin_test {

// Where a core refuses a configuration: `check` and `run` alike, or only `run`, which resolves
// the references between outbounds, DNS servers and rule sets when it starts the box.
enum class RefusedBy { checkAndRun, runOnly };

// One refused configuration: built from the client's configuration by `change`, or given as
// raw text. "{FILE}" in the expected output stands for the configuration's path; for a row
// refused by `run` only, `expected` is what `run` prints.
struct Refusal {
  // Ends up in the test's name, so GoogleTest needs it to be unique within the table and made of
  // ASCII letters, digits and underscores.
  const char* name;
  // Edits a fresh configuration in place. It may be null only when `rawText` is set, because
  // writeRefusal calls it in every other case and an empty std::function throws.
  std::function<void(Json&)> change;
  // Takes precedence over `change`; null means that the row has no raw text. It serves input that
  // editing the client's configuration cannot produce, such as truncated JSON or a leading byte
  // order mark.
  const char* rawText;
  // The complete stderr, including the final newline, since the test compares for equality.
  std::string expected;
  // Starts the row from tunClientConfig, where inbounds[0] is the TUN inbound and not the mixed
  // one.
  bool tun = false;
  // The rows are initialized by position, so a runOnly row has to spell out `false` for `tun`
  // before it can set this field.
  RefusedBy refusedBy = RefusedBy::checkAndRun;
};

// For failures that come up once the configuration has been built and the service starts. The
// runOnly rows use it, and their messages carry no file path.
inline std::string startFatal(const std::string& message) {
  return "FATAL[0000] start service: " + message + "\n";
}

inline std::string fatal(const std::string& message) { return "FATAL[0000] " + message + "\n"; }

// Builds two lines, an ERROR with the deprecation and a FATAL naming the variable that lifts it.
// For example, `env` "LEGACY_DNS_SERVERS" gives "ENABLE_DEPRECATED_LEGACY_DNS_SERVERS=true", the
// variable that check_test.cpp sets to get a warning instead. Versions 1.12.0 and 1.14.0 are fixed
// in the text, so rows about features with other versions write out their own message.
inline std::string fatalNote(const std::string& description, const std::string& link,
                             const std::string& env) {
  return "ERROR[0000] " + description +
         " is deprecated in sing-box 1.12.0 and will be removed in sing-box 1.14.0, checkout "
         "documentation for migration: https://sing-box.sagernet.org/migration/#" +
         link + "\n" +
         fatal("to continuing using this feature, set environment variable ENABLE_DEPRECATED_" +
               env + "=true");
}

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Indexes in the messages follow the order of clientConfig and must move with it. In
// InvalidCharacter, "{" is column 1, the space column 2 and "l" column 3. In ByteOrderMark, the
// core reports the first byte, EF, as the character U+00EF, which is C3 AF in UTF-8; that is why
// the expected bytes differ from those in the input.
inline const std::vector<Refusal>& refusals() {
  static const std::vector<Refusal> table = {
      {"TruncatedJson", nullptr, R"({"log": {"level": "info"},)",
       fatal("decode config at {FILE}: unexpected EOF")},
      {"InvalidCharacter", nullptr, "{ log: 1 }",
       fatal("decode config at {FILE}: invalid character 'l' looking for beginning of object key "
             "string: row 1, column 3")},
      {"ByteOrderMark", nullptr, "\xEF\xBB\xBF{}",
       fatal("decode config at {FILE}: invalid character '\xC3\xAF' looking for beginning of "
             "value: row 1, column 1")},
      {"RootIsNoObject", nullptr, "[]",
       fatal("decode config at {FILE}: json: cannot unmarshal array into Go value of type "
             "option._Options")},
      {"UnknownTopLevelKey", [](Json& c) { c["experiments"] = Json::object(); }, nullptr,
       fatal("decode config at {FILE}: experiments: json: unknown field \"experiments\"")},
      {"ListenPortIsText", [](Json& c) { c["inbounds"][0]["listen_port"] = "7897"; }, nullptr,
       fatal("decode config at {FILE}: inbounds[0].listen_port: json: cannot unmarshal string "
             "into Go value of type uint16")},
      {"DuplicateInboundTag",
       [](Json& c) {
         // Uses another port, 7898, so that the tag is the only thing the two inbounds have in
         // common that could be refused.
         c["inbounds"].push_back(Json{{"type", "mixed"},
                                      {"tag", "mixed-in"},
                                      {"listen", "127.0.0.1"},
                                      {"listen_port", 7898}});
       },
       nullptr, fatal("decode config at {FILE}: duplicate inbound tag: mixed-in")},
      {"DuplicateOutboundTag",
       [](Json& c) {
         // HK-01 already belongs to a shadowsocks outbound. The new one is of type direct, which
         // shows that a tag must be unique across all outbound types.
         c["outbounds"].push_back(Json{{"type", "direct"}, {"tag", "HK-01"}});
       },
       nullptr, fatal("decode config at {FILE}: duplicate outbound/endpoint tag: HK-01")},
      {"DuplicateRuleSetTag",
       [](Json& c) {
         // Repeats the geoip-cn entry in full. Unlike repeated inbound and outbound tags, which
         // are reported while decoding, this one is found when the router is set up, so the
         // message names no file.
         Json copy = c["route"]["rule_set"][1];
         c["route"]["rule_set"].push_back(copy);
       },
       nullptr, fatal("initialize router: duplicate rule-set tag: geoip-cn")},
      {"RouteRuleToMissingRuleSet",
       [](Json& c) { c["route"]["rules"][10]["rule_set"] = "geosite-us"; }, nullptr,
       startFatal("initialize rule[10]: rule-set not found: geosite-us"), false,
       RefusedBy::runOnly},
      {"DnsRuleToMissingRuleSet",
       [](Json& c) { c["dns"]["rules"][3]["rule_set"] = Json::array({"geosite-us"}); }, nullptr,
       startFatal("initialize DNS rule[3]: rule-set not found: geosite-us"), false,
       RefusedBy::runOnly},
      {"RouteFinalMissing", [](Json& c) { c["route"]["final"] = "proxy-2"; }, nullptr,
       startFatal("default outbound not found: proxy-2"), false, RefusedBy::runOnly},
      {"DnsFinalMissing", [](Json& c) { c["dns"]["final"] = "cloudflare"; }, nullptr,
       startFatal("default DNS server not found: cloudflare"), false, RefusedBy::runOnly},
      {"DnsServerDetourMissing", [](Json& c) { c["dns"]["servers"][1]["detour"] = "proxy-2"; },
       nullptr, startFatal("start dns/tls[remote]: outbound detour not found: proxy-2"), false,
       RefusedBy::runOnly},
      {"SelectorMemberMissing", [](Json& c) { c["outbounds"][0]["outbounds"].push_back("ghost"); },
       nullptr, startFatal("dependency[ghost] not found for outbound[proxy]"), false,
       RefusedBy::runOnly},
      {"SelectorDefaultOutsideItsMembers", [](Json& c) { c["outbounds"][0]["default"] = "direct"; },
       nullptr, startFatal("start outbound/selector[proxy]: default outbound not found: direct"),
       false, RefusedBy::runOnly},
      {"LegacyDnsServer",
       [](Json& c) {
         // Keeps the tag "remote" so that the rules and dns.final still find their server and the
         // old format is the only reason to refuse.
         c["dns"]["servers"][1] =
             Json{{"tag", "remote"}, {"address", "tls://8.8.8.8"}, {"detour", "proxy"}};
       },
       nullptr,
       fatalNote("legacy DNS servers", "migrate-to-new-dns-server-formats", "LEGACY_DNS_SERVERS")},
      {"TypedDnsServerWithAddress",
       [](Json& c) { c["dns"]["servers"][0]["address"] = "223.5.5.5"; }, nullptr,
       fatal("decode config at {FILE}: dns.servers[0].address: json: unknown field \"address\"")},
      {"DnsRuleOutboundItem",
       [](Json& c) { c["dns"]["rules"][4]["outbound"] = Json::array({"direct"}); }, nullptr,
       fatalNote("outbound DNS rule item", "migrate-outbound-dns-rule-items-to-domain-resolver",
                 "OUTBOUND_DNS_RULE_ITEM")},
      {"DnsOutbound",
       [](Json& c) {
         // The configuration has outbounds 0 to 10, so the appended one is number 11 in the
         // message.
         c["outbounds"].push_back(Json{{"type", "dns"}, {"tag", "dns-out"}});
       },
       nullptr,
       fatal("decode config at {FILE}: outbounds[11]: dns outbound is deprecated in sing-box "
             "1.11.0 and removed in sing-box 1.13.0, use rule actions instead")},
      {"DirectOverrideAddress", [](Json& c) { c["outbounds"][2]["override_address"] = "1.2.3.4"; },
       nullptr,
       fatal("decode config at {FILE}: outbounds[2]: destination override fields in direct "
             "outbound are deprecated in sing-box 1.11.0 and removed in sing-box 1.13.0, use "
             "route options instead")},
      {"TunInet4Address", [](Json& c) { c["inbounds"][0]["inet4_address"] = "172.19.0.1/30"; },
       nullptr,
       fatal("initialize inbound[0]: legacy tun address fields are deprecated in sing-box 1.10.0 "
             "and removed in sing-box 1.12.0"),
       true},
      {"TunInet6Address",
       [](Json& c) { c["inbounds"][0]["inet6_address"] = "fdfe:dcba:9876::1/126"; }, nullptr,
       fatal("initialize inbound[0]: legacy tun address fields are deprecated in sing-box 1.10.0 "
             "and removed in sing-box 1.12.0"),
       true},
      {"TunGso", [](Json& c) { c["inbounds"][0]["gso"] = true; }, nullptr,
       fatal("initialize inbound[0]: GSO option in tun is deprecated in sing-box 1.11.0 and "
             "removed in sing-box 1.12.0"),
       true},
      {"RuleSetIntervalUnreadable",
       [](Json& c) { c["route"]["rule_set"][0]["update_interval"] = "7 days"; }, nullptr,
       fatal("decode config at {FILE}: route.rule_set[0].update_interval: time: unknown unit "
             "\" days\" in duration \"7 days\"")},
      {"UnknownRouteAction", [](Json& c) { c["route"]["rules"][1]["action"] = "sniff-all"; },
       nullptr, fatal("decode config at {FILE}: route.rules[1]: unknown rule action: sniff-all")},
      {"GeositeRuleItem",
       [](Json& c) {
         // Appended after rules 0 to 11, hence rule[12]. The item is refused when the router is
         // set up and not while decoding, so again no path appears.
         c["route"]["rules"].push_back(
             Json{{"geosite", Json::array({"cn"})}, {"outbound", "direct"}});
       },
       nullptr,
       fatal("initialize router: parse rule[12]: geosite database is deprecated in sing-box 1.8.0 "
             "and removed in sing-box 1.12.0")},
  };
  return table;
}

// Configurations that look broken but that a core builds and starts: a rule's outbound or DNS
// server is looked up only when a connection or query matches it, and a repeated DNS server tag
// is taken as it comes.
struct Acceptance {
  const char* name;
  // Must be set in every row, since the test calls it without a check and there is no raw text to
  // fall back on.
  std::function<void(Json&)> change;
};

// The counterpart to the runOnly rows above: a missing tag in route.final or dns.final stops the
// start, but the same kind of gap in a single rule does not. RouteRuleToMissingOutbound redirects
// rule 6, which matches chat.openai.com, and DnsRuleToMissingServer redirects DNS rule 0, which
// matches openai.com.
inline const std::vector<Acceptance>& acceptedOddities() {
  static const std::vector<Acceptance> table = {
      {"DuplicateDnsServerTag",
       [](Json& c) {
         // The tag is already carried by the TLS server at index 1. A repeated tag is refused for
         // inbounds, outbounds and rule sets, but not here.
         c["dns"]["servers"].push_back(
             Json{{"type", "udp"}, {"tag", "remote"}, {"server", "1.1.1.1"}});
       }},
      {"RouteRuleToMissingOutbound",
       [](Json& c) { c["route"]["rules"][6]["outbound"] = "nowhere"; }},
      {"DnsRuleToMissingServer", [](Json& c) { c["dns"]["rules"][0]["server"] = "cloudflare"; }},
  };
  return table;
}

// The file of a row: its raw text, or the client's configuration changed by the row.
inline std::string writeRefusal(const Refusal& row, TempDir& dir) {
  // Raw text goes out first and untouched; passing it through Json would fail on the very errors
  // that these rows contain.
  if (row.rawText) return dir.write("config.json", row.rawText);
  Json config = row.tun ? tunClientConfig(2080) : clientConfig(7897);
  row.change(config);
  // Both branches write the same file name, so expectedFor needs only the returned path to
  // complete the message.
  return dir.writeJson("config.json", config);
}

// The row's message for the file.
inline std::string expectedFor(const Refusal& row, const std::string& file) {
  // Works on a copy, because the row belongs to the shared static table.
  std::string expected = row.expected;
  // Replaces the first "{FILE}" only, so a message may contain it once; 6 is the length of that
  // marker. With /tmp/a/config.json, "decode config at {FILE}: unexpected EOF" becomes "decode
  // config at /tmp/a/config.json: unexpected EOF". Messages without the marker, such as those from
  // router setup, are returned unchanged.
  if (auto at = expected.find("{FILE}"); at != std::string::npos) expected.replace(at, 6, file);
  return expected;
}

}  // namespace nimbo::standin_test
