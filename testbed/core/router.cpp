/*
 * Decides from the JSON configuration which outbound a connection takes. route() tests the rules
 * in order, and the first match with a deciding action wins; otherwise the configured final
 * outbound applies, then the first one listed. Rule matching recurses through logical rules and
 * inline rule sets, and resolve() follows outbound groups down to a concrete entry. Both
 * recursions carry a depth, which stops configurations that refer to themselves.
 */
#include "router.h"

#include "config_check_support.h"
#include "platform.h"

#include <cstdlib>
#include <set>

namespace nimbo::standin {

namespace {

// Counted from 0, so nine levels are allowed. A rule set that refers to itself ends as no match,
// and a selector that contains itself ends as the default path.
constexpr int kMaxDepth = 8;

// Keys of a rule that carry its action rather than a condition.
const std::set<std::string, std::less<>> kActionKeys = {"type",
                                                        "mode",
                                                        "rules",
                                                        "invert",
                                                        "action",
                                                        "outbound",
                                                        "override_address",
                                                        "override_port",
                                                        "network_strategy",
                                                        "fallback_delay",
                                                        "udp_disable_domain_unmapping",
                                                        "udp_connect",
                                                        "udp_timeout",
                                                        "tls_fragment",
                                                        "tls_fragment_fallback_delay",
                                                        "tls_record_fragment",
                                                        "sniffer",
                                                        "timeout",
                                                        "method",
                                                        "no_drop",
                                                        "strategy",
                                                        "server",
                                                        "rewrite_ttl",
                                                        "disable_cache",
                                                        "client_subnet"};
// Conditions this router can judge; any other condition makes the rule not match.
const std::set<std::string, std::less<>> kKnownItems = {
    "inbound",        "ip_cidr", "ip_is_private", "domain",  "domain_suffix",
    "domain_keyword", "port",    "network",       "rule_set"};

// Lets a field hold one string or a list: "a" and ["a"] give the same result. Items that are not
// strings are skipped, and other types give an empty list.
std::vector<std::string> texts(const Json& value) {
  std::vector<std::string> result;
  if (value.is_string()) result.push_back(value.get<std::string>());
  if (value.is_array()) {
    for (const Json& item : value) {
      if (item.is_string()) result.push_back(item.get<std::string>());
    }
  }
  return result;
}

// Compares only the leading bits. Addresses of different families never match, and a prefix
// without '/' must equal the whole address.
bool inPrefix(const IpAddress& address, const std::string& prefix) {
  std::size_t slash = prefix.find('/');
  auto network = parseIpAddress(prefix.substr(0, slash));
  if (!network || network->v4 != address.v4) return false;
  int bits = slash == std::string::npos ? static_cast<int>(address.size() * 8)
                                        : std::atoi(prefix.c_str() + slash + 1);
  for (std::size_t i = 0; i < address.size() && bits > 0; ++i, bits -= 8) {
    int mask = bits >= 8 ? 0xff : (0xff << (8 - bits)) & 0xff;
    if ((address.bytes[i] & mask) != (network->bytes[i] & mask)) return false;
  }
  return true;
}

// Loopback, private, link-local, unspecified and multicast addresses: everything that is not
// a public unicast address.
bool isPrivate(const IpAddress& address) {
  static const char* const kV4[] = {"0.0.0.0/8",      "10.0.0.0/8",        "127.0.0.0/8",
                                    "169.254.0.0/16", "172.16.0.0/12",     "192.168.0.0/16",
                                    "224.0.0.0/4",    "255.255.255.255/32"};
  static const char* const kV6[] = {"::/128", "::1/128", "fc00::/7", "fe80::/10", "ff00::/8"};
  if (address.v4) {
    for (const char* prefix : kV4) {
      if (inPrefix(address, prefix)) return true;
    }
    return false;
  }
  for (const char* prefix : kV6) {
    if (inPrefix(address, prefix)) return true;
  }
  return false;
}

bool domainSuffixMatches(const std::string& host, std::string suffix) {
  suffix = lowerCase(suffix);
  if (!suffix.empty() && suffix.front() == '.') {
    return host.size() > suffix.size() && host.ends_with(suffix);
  }
  return host == suffix || host.ends_with("." + suffix);
}

}  // namespace

Router::Router(const Json& config) : config_(config) {}

OutboundPath Router::route(const Target& target, const std::string& inboundTag) const {
  const Json* route = topLevelSection(config_, "route");
  if (route && route->is_object()) {
    const Json& rules = route->value("rules", Json::array());
    for (const Json& rule : rules.is_array() ? rules : Json::array()) {
      if (!rule.is_object() || !matches(rule, target, inboundTag, 0)) continue;
      std::string action = rule.value("action", "route");
      if (action == "route" || action == "bypass") return resolve(rule.value("outbound", ""), 0);
      // Both actions end the search with a blocked path that names no configured outbound.
      if (action == "reject" || action == "hijack-dns") {
        OutboundPath blocked;
        blocked.kind = PathKind::Block;
        blocked.tag = "reject";
        blocked.type = "reject";
        return blocked;
      }
      // sniff, resolve and route-options only prepare the connection; matching goes on.
    }
    // Reached when no rule decided. An empty or absent "final" falls through to the first
    // outbound.
    std::string final = route->value("final", "");
    if (!final.empty()) return resolve(final, 0);
  }
  const Json* outbounds = topLevelSection(config_, "outbounds");
  if (outbounds && outbounds->is_array() && !outbounds->empty()) {
    // Index 0 is the position outbound() will use for this entry, so both calls of tagOf() produce
    // the same tag.
    return resolve(tagOf(outbounds->front(), 0), 0);
  }
  return OutboundPath{};
}

bool Router::matches(const Json& rule, const Target& target, const std::string& inboundTag,
                     int depth) const {
  if (depth > kMaxDepth) return false;
  bool matched = false;
  if (rule.value("type", "default") == "logical") {
    // Any mode other than "or" is treated as "and".
    bool all = rule.value("mode", "and") != "or";
    const Json& nested = rule.value("rules", Json::array());
    // Starts at the neutral value: "and" begins true and "or" begins false, so an empty "and"
    // matches and an empty "or" does not.
    matched = all;
    for (const Json& inner : nested.is_array() ? nested : Json::array()) {
      // A nested entry that is not an object counts as not matching, which fails an "and" but
      // leaves an "or" open.
      bool innerMatched = inner.is_object() && matches(inner, target, inboundTag, depth + 1);
      matched = all ? (matched && innerMatched) : (matched || innerMatched);
    }
  } else {
    matched = matchesDefault(rule, target, inboundTag, depth);
  }
  return rule.value("invert", false) ? !matched : matched;
}

// Judges a plain rule. Inbound, network, port, rule set and the destination group must all hold if
// present, while within each of them one matching value is enough.
bool Router::matchesDefault(const Json& rule, const Target& target, const std::string& inboundTag,
                            int depth) const {
  // This pass looks at the keys before any value is judged, so one unknown condition rejects the
  // rule however well the others fit.
  bool conditioned = false;
  for (auto member = rule.begin(); member != rule.end(); ++member) {
    if (kActionKeys.count(member.key())) continue;
    if (!kKnownItems.count(member.key())) return false;
    conditioned = true;
  }
  // A rule with nothing but action keys applies to every connection.
  if (!conditioned) return true;
  if (rule.contains("inbound")) {
    bool found = false;
    for (const std::string& tag : texts(rule["inbound"])) found = found || tag == inboundTag;
    if (!found) return false;
  }
  if (rule.contains("network")) {
    bool tcp = false;
    // The target is treated as TCP, so a rule limited to "udp" cannot match.
    for (const std::string& network : texts(rule["network"])) tcp = tcp || network == "tcp";
    if (!tcp) return false;
  }
  if (rule.contains("port")) {
    bool found = false;
    const Json& ports = rule["port"];
    // A single port is wrapped into a list, so 443 and [443] run through the same loop. Values
    // that are not integers are passed over.
    for (const Json& port : ports.is_array() ? ports : Json::array({ports})) {
      found = found || (port.is_number_integer() && port.get<int>() == target.port);
    }
    if (!found) return false;
  }
  if (rule.contains("rule_set")) {
    bool found = false;
    for (const std::string& tag : texts(rule["rule_set"])) {
      // The current depth goes along because the set's rules may name rule sets themselves.
      found = found || matchesRuleSet(tag, target, inboundTag, depth);
    }
    if (!found) return false;
  }
  // The destination items form one group: any of them matching is enough.
  bool destinationItems = false;
  bool destinationMatched = false;
  std::string host = lowerCase(target.host);
  // Set only when the host is a numeric IP. Domain items then do not apply; conversely, a host
  // name never matches an IP item, since names are not resolved here.
  auto address = parseIpAddress(target.host);
  for (const char* key : {"domain", "domain_suffix", "domain_keyword", "ip_cidr"}) {
    if (!rule.contains(key)) continue;
    destinationItems = true;
    for (const std::string& value : texts(rule[key])) {
      std::string item(key);
      if (item == "domain") destinationMatched |= !address && host == lowerCase(value);
      if (item == "domain_suffix")
        destinationMatched |= !address && domainSuffixMatches(host, value);
      if (item == "domain_keyword") {
        destinationMatched |= !address && host.find(lowerCase(value)) != std::string::npos;
      }
      if (item == "ip_cidr") destinationMatched |= address && inPrefix(*address, value);
    }
  }
  if (rule.contains("ip_is_private")) {
    destinationItems = true;
    // Only the value true can match; with false the item still counts as a destination condition,
    // but one that is not met.
    destinationMatched |= rule["ip_is_private"] == Json(true) && address && isPrivate(*address);
  }
  // With port 443 and two domain suffixes, the port has already passed and one suffix has to fit.
  // Without destination items, the earlier checks alone decide.
  return !destinationItems || destinationMatched;
}

// True when any rule of an inline set with this tag matches. Several sets with the same tag are
// all searched.
bool Router::matchesRuleSet(const std::string& tag, const Target& target,
                            const std::string& inboundTag, int depth) const {
  const Json* route = topLevelSection(config_, "route");
  if (!route || !route->is_object()) return false;
  const Json& sets = route->value("rule_set", Json::array());
  for (const Json& set : sets.is_array() ? sets : Json::array()) {
    // Remote and local sets are never fetched or read here, so only inline ones can match.
    if (set.value("tag", "") != tag || set.value("type", "inline") != "inline") continue;
    const Json& rules = set.value("rules", Json::array());
    for (const Json& rule : rules.is_array() ? rules : Json::array()) {
      // The added level is what ends sets that refer to each other in a circle.
      if (rule.is_object() && matches(rule, target, inboundTag, depth + 1)) return true;
    }
  }
  return false;
}

// Returns a pointer into the configuration's own list, so it is valid only while that list is
// unchanged. With duplicate tags the first entry wins; null means that there is none.
const Json* Router::outbound(const std::string& tag) const {
  const Json* outbounds = topLevelSection(config_, "outbounds");
  if (!outbounds || !outbounds->is_array()) return nullptr;
  std::size_t index = 0;
  for (const Json& entry : *outbounds) {
    // The index advances for every entry, so tagOf() receives the entry's position in the list.
    if (tagOf(entry, index++) == tag) return &entry;
  }
  return nullptr;
}

// Turns a tag into a path that can be dialled, following groups until a concrete outbound is
// reached. The tag and type in the result are those of that final entry, not of the group.
OutboundPath Router::resolve(const std::string& tag, int depth) const {
  OutboundPath path;
  const Json* entry = outbound(tag);
  if (!entry || depth > kMaxDepth) return path;  // the core's implicit direct outbound
  std::string type = entry->value("type", "");
  if (type == "selector" || type == "urltest") {
    std::vector<std::string> members = texts(entry->value("outbounds", Json::array()));
    // A selector takes its "default" if one is set. A urltest group is not measured; its first
    // member stands in. With members a and b and default b, a selector continues with b and a
    // urltest with a.
    std::string chosen = type == "selector" ? entry->value("default", "") : "";
    if (chosen.empty() && !members.empty()) chosen = members.front();
    return resolve(chosen, depth + 1);
  }
  path.tag = tag;
  path.type = type;
  if (type == "direct") return path;
  if (type == "block") {
    path.kind = PathKind::Block;
    return path;
  }
  path.server = entry->value("server", "");
  path.username = entry->value("username", "");
  path.password = entry->value("password", "");
  const Json& tls = entry->value("tls", Json::object());
  // A "tls" value that is not an object counts as switched off.
  bool tlsEnabled = tls.is_object() && tls.value("enabled", false);
  // An absent version means "5". Other versions, or an empty server, fall through to the
  // substituted case below.
  if (type == "socks" && entry->value("version", "5") == "5" && !path.server.empty()) {
    path.kind = PathKind::Socks5;
    path.port = entry->value("server_port", 1080);
  } else if (type == "http" && !tlsEnabled && !path.server.empty()) {
    // Only a plain HTTP proxy is spoken to directly; one with TLS enabled is marked as
    // substituted.
    path.kind = PathKind::HttpConnect;
    path.port = entry->value("server_port", 80);
  } else {
    // Marks an outbound that is not dialled as configured. The kind keeps its default, while tag,
    // type and server still describe the configured entry.
    path.substituted = true;
  }
  return path;
}

}  // namespace nimbo::standin
