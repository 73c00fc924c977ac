// The checks run in the order the real core meets the same problems: decoding (types, unknown
// and removed fields, duplicate tags), building (inbounds, outbounds, DNS servers, router and
// DNS router), then the references it resolves when it starts.
#include "config_check.h"

#include "config_check_support.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <map>
#include <set>

namespace nimbo::standin {

namespace {

// The fourth member, here LEGACY_DNS_SERVERS, does two jobs in reportDeprecated: it is the key
// that keeps a note from being reported twice, and it completes the name of the environment
// variable in the failure text.
constexpr Deprecation kLegacyDnsServers{
    "legacy DNS servers", "1.12.0", "1.14.0", "LEGACY_DNS_SERVERS",
    "https://sing-box.sagernet.org/migration/#migrate-to-new-dns-server-formats"};
constexpr Deprecation kOutboundDnsRuleItem{
    "outbound DNS rule item", "1.12.0", "1.14.0", "OUTBOUND_DNS_RULE_ITEM",
    "https://sing-box.sagernet.org/migration/#migrate-outbound-dns-rule-items-to-domain-resolver"};

// Looked up with a lower-cased key, so the entries here must be lower case to be found.
const std::set<std::string, std::less<>> kTopLevelKeys = {
    "$schema",  "log",       "dns",   "ntp",      "certificate", "endpoints",
    "inbounds", "outbounds", "route", "services", "experimental"};
// Compared exactly as written, unlike the top-level keys: "Level" is an unknown field.
const std::set<std::string, std::less<>> kLogKeys = {"disabled", "level", "output", "timestamp"};
// An absent type and "legacy" are not listed because decodeDns lets them through before it looks
// here; they are dealt with in buildDnsServers.
const std::set<std::string, std::less<>> kDnsServerTypes = {
    "local", "hosts", "tcp",  "udp",    "tls",       "quic",
    "https", "h3",    "dhcp", "fakeip", "tailscale", "resolved"};
// Members of the old server format that the typed servers no longer know.
const std::vector<std::string> kLegacyDnsServerFields = {
    "address", "address_resolver", "address_strategy", "strategy", "client_subnet"};
// These are refused while building, not while decoding, and for tun inbounds only.
const std::vector<std::string> kLegacyTunAddressFields = {"inet4_address",
                                                          "inet6_address",
                                                          "inet4_route_address",
                                                          "inet6_route_address",
                                                          "inet4_route_exclude_address",
                                                          "inet6_route_exclude_address"};
// decodeRule tells route rules from DNS rules by the address of this set, so callers must pass
// this very object; an equal copy would be treated as the DNS set.
const std::set<std::string, std::less<>> kRouteActions = {
    "route", "route-options", "reject", "hijack-dns", "sniff", "resolve", "bypass"};
const std::set<std::string, std::less<>> kDnsRuleActions = {"route", "route-options", "reject",
                                                            "predefined"};
// Types whose "outbounds" list names other outbounds. The list must not be empty, and for a run
// its members must exist.
const std::set<std::string, std::less<>> kGroupTypes = {"selector", "urltest"};

// Walks one configuration in three passes and stops at the first failure, which travels as a
// thrown FailureSignal from any depth up to run(). Decoding checks shapes and duplicate tags,
// building fills the tag sets and the outbound map, and resolving looks references up in them, so
// the passes cannot change places. The object keeps a reference to the configuration and pointers
// to its elements: the configuration must outlive it and stay unmodified meanwhile. One object
// serves one run, since the tag sets are never cleared.
class Checker {
 public:
  Checker(const Json& root, std::string path, bool forRun)
      : root_(root), path_(std::move(path)), forRun_(forRun) {}

  CheckReport run() {
    try {
      decode();
      build();
      // `check` builds the box without starting it: what is only resolved at start (references
      // between outbounds, DNS servers and rule sets, the defaults) passes there.
      if (forRun_) resolve();
    } catch (const FailureSignal& signal) {
      // Only the failure is filled in here; warnings gathered before the throw stay in the report,
      // and the caller prints them first.
      report_.failure = signal.failure;
    }
    return report_;
  }

 private:
  // Puts the path and the place before the reason, as in "decode config at config.json:
  // inbounds[0]: missing inbound type". An empty place is left out together with its colon.
  [[noreturn]] void decodeFail(const std::string& where, const std::string& what) const {
    std::string message = "decode config at " + path_ + ": ";
    message += where.empty() ? what : where + ": " + what;
    fail(FailureStage::Decode, message);
  }

  const Json* top(std::string_view key) const { return topLevelSection(root_, key); }

  // ---- decoding -----------------------------------------------------------------------

  void decode() {
    for (auto member = root_.begin(); member != root_.end(); ++member) {
      // The case of a top-level key is ignored, so "DNS" passes as "dns"; the message quotes the
      // key as it was written.
      if (!kTopLevelKeys.count(lowerCase(member.key()))) {
        decodeFail(member.key(), unknownField(member.key()));
      }
    }
    decodeLog();
    decodeDns();
    decodeInbounds();
    decodeOutbounds();
    decodeRoute();
    // Tags are compared last, when the section decoders have already refused entries that are not
    // objects. Inbounds have a set of their own, so an inbound and an outbound may carry the same
    // tag, while outbounds and endpoints may not.
    uniqueTags("inbounds", "duplicate inbound tag: ", inboundTags_);
    uniqueTags("outbounds", "duplicate outbound/endpoint tag: ", outboundTags_, "endpoints");
  }

  // Unknown keys are looked for before the types, so a log object with both problems is reported
  // for the unknown key.
  void decodeLog() {
    const Json* log = objectMember(top("log"), "log", path_);
    if (!log) return;
    for (auto member = log->begin(); member != log->end(); ++member) {
      if (!kLogKeys.count(member.key()))
        decodeFail("log." + member.key(), unknownField(member.key()));
    }
    expectBool(log, "disabled", "log", path_);
    expectBool(log, "timestamp", "log", path_);
    expectString(log, "level", "log", path_);
    expectString(log, "output", "log", path_);
  }

  void decodeDns() {
    const Json* dns = objectMember(top("dns"), "dns", path_);
    if (!dns) return;
    std::size_t index = 0;
    for (const Json& server : arrayMember(dns, "servers", "dns", path_)) {
      std::string where = "dns.servers[" + std::to_string(index++) + "]";
      if (!server.is_object())
        decodeFail(where, cannotUnmarshal(server, "option.DNSServerOptions"));
      expectString(&server, "tag", where, path_);
      std::string type = expectString(&server, "type", where, path_).value_or("");
      // An old-format server skips the checks below, as its "address" and "strategy" would be
      // refused there. It is not accepted silently: buildDnsServers reports it as deprecated.
      if (type.empty() || type == "legacy") continue;
      if (!kDnsServerTypes.count(type)) decodeFail(where, "unknown DNS server type: " + type);
      for (const std::string& legacy : kLegacyDnsServerFields) {
        // Presence is enough for a refusal, whatever the value: a "udp" server with an empty
        // "strategy" still fails.
        if (server.contains(legacy)) decodeFail(where + "." + legacy, unknownField(legacy));
      }
      expectPort(&server, "server_port", where, path_);
      expectString(&server, "server", where, path_);
      expectString(&server, "detour", where, path_);
    }
    // Starts again because the places in messages count within each list: the first rule is
    // dns.rules[0] however many servers came before.
    index = 0;
    for (const Json& rule : arrayMember(dns, "rules", "dns", path_)) {
      decodeRule(rule, "dns.rules[" + std::to_string(index++) + "]", kDnsRuleActions);
    }
    expectString(dns, "final", "dns", path_);
  }

  // Checks the members shared by the inbound types, then the tun addresses and the users. The type
  // only has to be present; its name is not compared with a list here.
  void decodeInbounds() {
    std::size_t index = 0;
    for (const Json& inbound : arrayValue(top("inbounds"), "inbounds", path_)) {
      std::string where = "inbounds[" + std::to_string(index++) + "]";
      if (!inbound.is_object()) decodeFail(where, cannotUnmarshal(inbound, "option.Inbound"));
      std::string type = expectString(&inbound, "type", where, path_).value_or("");
      if (type.empty()) decodeFail(where, "missing inbound type");
      expectString(&inbound, "tag", where, path_);
      // A missing "listen" is accepted; one that is given must be an IP address, so a host name
      // such as "localhost" fails.
      if (auto listen = expectString(&inbound, "listen", where, path_)) {
        if (!parseIpAddress(*listen)) {
          decodeFail(where + ".listen", "ParseAddr(\"" + *listen + "\"): unable to parse IP");
        }
      }
      expectPort(&inbound, "listen_port", where, path_);
      if (type == "tun") {
        std::size_t item = 0;
        for (const std::string& prefix : stringList(&inbound, "address", where, path_)) {
          if (!isIpPrefix(prefix)) {
            decodeFail(where + ".address[" + std::to_string(item) + "]",
                       "netip.ParsePrefix(\"" + prefix + "\"): no '/'");
          }
          ++item;
        }
      }
      std::size_t user = 0;
      for (const Json& entry : arrayMember(&inbound, "users", where, path_)) {
        std::string userWhere = where + ".users[" + std::to_string(user++) + "]";
        if (!entry.is_object()) decodeFail(userWhere, cannotUnmarshal(entry, "auth.User"));
        expectString(&entry, "username", userWhere, path_);
        expectString(&entry, "password", userWhere, path_);
      }
    }
  }

  // Decodes the outbounds and then the endpoints. Whether a detour or a group member exists is not
  // asked here, because the tags are not collected yet; resolveOutbounds does that for a run.
  void decodeOutbounds() {
    std::size_t index = 0;
    for (const Json& outbound : arrayValue(top("outbounds"), "outbounds", path_)) {
      std::string where = "outbounds[" + std::to_string(index++) + "]";
      if (!outbound.is_object()) decodeFail(where, cannotUnmarshal(outbound, "option.Outbound"));
      std::string type = expectString(&outbound, "type", where, path_).value_or("");
      if (type.empty()) decodeFail(where, "missing outbound type");
      expectString(&outbound, "tag", where, path_);
      // The removed kinds are refused while decoding, so they fail a check as well as a run.
      if (type == "dns") {
        decodeFail(where,
                   "dns outbound is deprecated in sing-box 1.11.0 and removed in sing-box "
                   "1.13.0, use rule actions instead");
      }
      // Either override field alone is enough, and only on a "direct" outbound.
      if (type == "direct" &&
          (outbound.contains("override_address") || outbound.contains("override_port"))) {
        decodeFail(where,
                   "destination override fields in direct outbound are deprecated in sing-box "
                   "1.11.0 and removed in sing-box 1.13.0, use route options instead");
      }
      expectString(&outbound, "server", where, path_);
      expectPort(&outbound, "server_port", where, path_);
      expectString(&outbound, "detour", where, path_);
      if (kGroupTypes.count(type)) {
        // The result is dropped: the call is made for its type check. buildOutbounds reads the
        // list again to see whether it is empty.
        stringList(&outbound, "outbounds", where, path_);
        expectString(&outbound, "default", where, path_);
      }
    }
    std::size_t endpoint = 0;
    for (const Json& entry : arrayValue(top("endpoints"), "endpoints", path_)) {
      std::string where = "endpoints[" + std::to_string(endpoint++) + "]";
      if (!entry.is_object()) decodeFail(where, cannotUnmarshal(entry, "option.Endpoint"));
      expectString(&entry, "tag", where, path_);
    }
  }

  // Decodes the rules, the rule sets and the final outbound. Whether the tags they name exist is
  // left to the later passes.
  void decodeRoute() {
    const Json* route = objectMember(top("route"), "route", path_);
    if (!route) return;
    std::size_t index = 0;
    for (const Json& rule : arrayMember(route, "rules", "route", path_)) {
      decodeRule(rule, "route.rules[" + std::to_string(index++) + "]", kRouteActions);
    }
    index = 0;
    for (const Json& set : arrayMember(route, "rule_set", "route", path_)) {
      std::string where = "route.rule_set[" + std::to_string(index++) + "]";
      if (!set.is_object()) decodeFail(where, cannotUnmarshal(set, "option.RuleSet"));
      // A rule set without a type counts as "inline". An empty type is not the same as a missing
      // one and is refused as unknown.
      std::string type = expectString(&set, "type", where, path_).value_or("inline");
      if (type != "inline" && type != "local" && type != "remote") {
        decodeFail(where, "unknown rule-set type: " + type);
      }
      std::string format = expectString(&set, "format", where, path_).value_or("");
      // A missing or empty format passes; anything else must be "source" or "binary".
      if (!format.empty() && format != "source" && format != "binary") {
        decodeFail(where, "unknown rule-set format: " + format);
      }
      if (auto interval = expectString(&set, "update_interval", where, path_)) {
        // goDurationError answers with the text of the problem, so an empty answer means that the
        // interval is well formed.
        if (const std::string error = goDurationError(*interval); !error.empty()) {
          decodeFail(where + ".update_interval", error);
        }
      }
      expectString(&set, "tag", where, path_);
      expectString(&set, "url", where, path_);
      expectString(&set, "download_detour", where, path_);
    }
    expectString(route, "final", "route", path_);
  }

  // Serves route rules and DNS rules alike; the caller passes the action names that are valid for
  // its kind. A rule without an action is accepted, and one without a type is a "default" rule.
  void decodeRule(const Json& rule, const std::string& where,
                  const std::set<std::string, std::less<>>& actions) const {
    if (!rule.is_object()) decodeFail(where, cannotUnmarshal(rule, "option.Rule"));
    std::string type = expectString(&rule, "type", where, path_).value_or("default");
    if (type != "default" && type != "logical") decodeFail(where, "unknown rule type: " + type);
    if (auto action = expectString(&rule, "action", where, path_)) {
      if (!actions.count(*action)) decodeFail(where, "unknown rule action: " + *action);
    }
    stringList(&rule, "rule_set", where, path_);
    // In a DNS rule "outbound" is the old match item (a list); in a route rule the target.
    if (&actions == &kRouteActions) {
      expectString(&rule, "outbound", where, path_);
    } else {
      stringList(&rule, "outbound", where, path_);
      expectString(&rule, "server", where, path_);
    }
    if (type == "logical") {
      // Nested rules are checked one level deep, for being objects and for the type of their
      // "rule_set"; their other members are not examined here.
      std::size_t index = 0;
      for (const Json& nested : arrayMember(&rule, "rules", where, path_)) {
        std::string nestedWhere = where + ".rules[" + std::to_string(index++) + "]";
        if (!nested.is_object()) decodeFail(nestedWhere, cannotUnmarshal(nested, "option.Rule"));
        stringList(&nested, "rule_set", nestedWhere, path_);
      }
    }
  }

  // Tags default to the element's index, as in the core.
  void uniqueTags(const char* section, const char* duplicateText, std::set<std::string>& seen,
                  const char* sharedSection = nullptr) const {
    // A null sharedSection is skipped, so inbounds are compared among themselves. With "endpoints"
    // given, both sections feed the same set, and an endpoint tagged "a" collides with an outbound
    // "a".
    for (const char* name : {section, sharedSection}) {
      if (!name) continue;
      std::size_t index = 0;
      for (const Json& entry : arrayValue(top(name), name, path_)) {
        std::string tag = tagOf(entry, index++);
        if (!seen.insert(tag).second)
          fail(FailureStage::Decode, "decode config at " + path_ + ": " + duplicateText + tag);
      }
    }
  }

  // ---- building -----------------------------------------------------------------------

  void build() {
    // The DNS servers must come before the resolver check at the end, which looks in the tags they
    // leave behind. The order also decides which of several problems is reported, since the first
    // one ends the pass.
    buildInbounds();
    buildOutbounds();
    buildDnsServers();
    buildRouter();
    buildDnsRouter();
    if (const Json* route = top("route"); route && route->is_object()) {
      // A missing resolver is passed on as a null value, and an empty tag skips the lookup. Unlike
      // the references in resolve(), this one is verified for a check as well as for a run.
      std::string resolver = resolverTag(route->value("default_domain_resolver", Json()));
      if (!resolver.empty() && !dnsTags_.count(resolver)) {
        fail(FailureStage::Create, "domain resolver not found: " + resolver);
      }
    }
  }

  // Looks for removed tun options; inbounds of other types pass untouched, though they still count
  // in the index of the message.
  void buildInbounds() const {
    std::size_t index = 0;
    for (const Json& inbound : arrayValue(top("inbounds"), "inbounds", path_)) {
      std::string prefix = "initialize inbound[" + std::to_string(index++) + "]: ";
      if (inbound.value("type", "") != "tun") continue;
      for (const std::string& field : kLegacyTunAddressFields) {
        // The mere presence of an old field fails, even with an empty list as its value.
        if (inbound.contains(field)) {
          fail(FailureStage::Create, prefix +
                                         "legacy tun address fields are deprecated in sing-box "
                                         "1.10.0 and removed in sing-box 1.12.0");
        }
      }
      // Compared as JSON values, so only a literal true is refused; false, or a value of another
      // type, passes without a conversion.
      if (inbound.value("gso", Json(false)) == Json(true)) {
        fail(FailureStage::Create,
             prefix +
                 "GSO option in tun is deprecated in sing-box 1.11.0 and removed in sing-box "
                 "1.12.0");
      }
    }
  }

  void buildOutbounds() {
    std::size_t index = 0;
    for (const Json& outbound : arrayValue(top("outbounds"), "outbounds", path_)) {
      std::string type = outbound.value("type", "");
      std::string tag = tagOf(outbound, index);
      // Stores a pointer into the configuration, not a copy, for resolveOutbounds to read later.
      outbounds_[tag] = &outbound;
      outboundOrder_.emplace_back(tag, &outbound);
      // A group with a missing or empty member list fails here, for a check too. Whether the
      // members exist is asked only for a run.
      if (kGroupTypes.count(type) && stringList(&outbound, "outbounds", "", path_).empty()) {
        fail(FailureStage::Create,
             "initialize outbound[" + std::to_string(index) + "]: missing tags");
      }
      ++index;
    }
    index = 0;
    for (const Json& endpoint : arrayValue(top("endpoints"), "endpoints", path_)) {
      // Endpoints join the lookup map but not the order list: a detour or a group may name one,
      // while resolveOutbounds does not examine the endpoint's own references.
      outbounds_[tagOf(endpoint, index++)] = &endpoint;
    }
  }

  // Collects the server tags for the resolver check in build() and for the "final" check in
  // resolveDns.
  void buildDnsServers() {
    const Json* dns = top("dns");
    if (!dns || !dns->is_object()) return;
    std::size_t index = 0;
    for (const Json& server : arrayMember(dns, "servers", "dns", path_)) {
      std::string type = server.value("type", "");
      // When the old format is not allowed this throws, and the pass ends before the tag is
      // stored; when it is allowed, a warning is kept and the server counts like the others.
      if (type.empty() || type == "legacy") reportDeprecated(kLegacyDnsServers);
      // A repeated tag is accepted, at check and at start alike.
      dnsTags_.insert(tagOf(server, index));
      ++index;
    }
  }

  // Checks the rules for removed items, then collects the rule-set tags that resolveDns and
  // resolveRoute look up. All rules are gone through first, so a rule's problem is reported before
  // one in a rule set.
  void buildRouter() {
    const Json* route = top("route");
    if (!route || !route->is_object()) return;
    std::size_t index = 0;
    for (const Json& rule : arrayMember(route, "rules", "route", path_)) {
      std::string prefix = "initialize router: parse rule[" + std::to_string(index++) + "]: ";
      // A rule's outbound is looked up when a connection matches it, not when the core is
      // built or started: a missing one passes here.
      removedGeoItems(rule, prefix);
    }
    index = 0;
    for (const Json& set : arrayMember(route, "rule_set", "route", path_)) {
      std::string prefix = "initialize router: parse rule-set[" + std::to_string(index++) + "]: ";
      std::string tag = set.value("tag", "");
      // A rule set needs a tag of its own: the position is not used instead, as it is for
      // inbounds, outbounds and DNS servers.
      if (tag.empty()) fail(FailureStage::Create, prefix + "missing tag");
      if (!ruleSetTags_.insert(tag).second) {
        fail(FailureStage::Create, "initialize router: duplicate rule-set tag: " + tag);
      }
      std::string type = set.value("type", "inline");
      // Each type needs its source: "remote" a url, "local" a path. An "inline" set, or one
      // without a type, needs neither.
      if (type == "remote" && set.value("url", "").empty()) {
        fail(FailureStage::Create, prefix + "missing url");
      }
      if (type == "local" && set.value("path", "").empty()) {
        fail(FailureStage::Create, prefix + "missing path");
      }
    }
  }

  // Within one rule the removed geo items come first, so a rule with both "geosite" and "outbound"
  // fails on the former even where the deprecated item is allowed.
  void buildDnsRouter() {
    const Json* dns = top("dns");
    if (!dns || !dns->is_object()) return;
    std::size_t index = 0;
    for (const Json& rule : arrayMember(dns, "rules", "dns", path_)) {
      std::string prefix =
          "initialize dns router: parse dns rule[" + std::to_string(index++) + "]: ";
      removedGeoItems(rule, prefix);
      // The rule's server is looked up when a query matches it; its rule sets when the core
      // starts (see resolveDns).
      if (rule.contains("outbound")) reportDeprecated(kOutboundDnsRuleItem);
    }
  }

  void removedGeoItems(const Json& rule, const std::string& prefix) const {
    // The order of this list decides which item is reported when a rule has several. "geoip" and
    // "source_geoip" both name the geoip database in the message.
    for (const char* item : {"geosite", "geoip", "source_geoip"}) {
      if (!rule.contains(item)) continue;
      std::string database = std::string(item) == "geosite" ? "geosite" : "geoip";
      fail(FailureStage::Create, prefix + database +
                                     " database is deprecated in sing-box 1.8.0 and removed in "
                                     "sing-box 1.12.0");
    }
  }

  // Reports each note once per configuration: three old-format servers give one warning. An
  // allowed note becomes a warning and the pass goes on; otherwise the failure ends it. That
  // failure has two parts, the deprecation text as an error line and the hint as the message,
  // which for the servers ends in ENABLE_DEPRECATED_LEGACY_DNS_SERVERS=true.
  void reportDeprecated(const Deprecation& note) {
    if (!reportedNotes_.insert(note.env).second) return;
    if (deprecationAllowed(note)) {
      report_.warnings.push_back(deprecationMessage(note));
      return;
    }
    ConfigFailure failure;
    failure.stage = FailureStage::Note;
    failure.errors.push_back(deprecationMessage(note));
    failure.message = std::string(
                          "to continuing using this feature, set environment variable "
                          "ENABLE_DEPRECATED_") +
                      note.env + "=true";
    // Thrown directly because this failure also carries an error line, beyond the stage and
    // message that the other failures pass to fail().
    throw FailureSignal{failure};
  }

  // ---- references met at start --------------------------------------------------------

  void resolve() const {
    // These three only read what build() has collected. Outbounds come first, so a broken group is
    // reported before a broken DNS detour or route.
    resolveOutbounds();
    resolveDns();
    resolveRoute();
  }

  void resolveOutbounds() const {
    // Follows the order of the configuration, not the sorted order of the map, so the first broken
    // outbound in the file is the one reported.
    for (const auto& [tag, outbound] : outboundOrder_) {
      std::string type = outbound->value("type", "");
      std::vector<std::string> members;
      // For other types the member list stays empty and the loop below does nothing.
      if (kGroupTypes.count(type)) members = stringList(outbound, "outbounds", "", path_);
      for (const std::string& member : members) {
        if (!outbounds_.count(member)) missingDependency(member, "outbound[" + tag + "]");
      }
      std::string detour = outbound->value("detour", "");
      if (!detour.empty() && !outbounds_.count(detour)) {
        missingDependency(detour, "outbound[" + tag + "]");
      }
      // A selector's default must be one of its own members; existing elsewhere is not enough.
      // With the members "a" and "b", a default of "c" fails even when an outbound "c" is
      // configured. An empty or missing default passes.
      std::string selected = type == "selector" ? outbound->value("default", "") : "";
      if (!selected.empty() &&
          std::find(members.begin(), members.end(), selected) == members.end()) {
        fail(FailureStage::Start,
             "start outbound/selector[" + tag + "]: default outbound not found: " + selected);
      }
    }
  }

  // Looks up the servers' detours, the rules' rule sets and the final server, in that order. It
  // relies on the rule-set tags gathered by buildRouter.
  void resolveDns() const {
    const Json* dns = top("dns");
    if (!dns || !dns->is_object()) return;
    std::size_t index = 0;
    for (const Json& server : arrayMember(dns, "servers", "dns", path_)) {
      std::string tag = tagOf(server, index++);
      std::string detour = server.value("detour", "");
      if (!detour.empty() && !outbounds_.count(detour)) {
        // The "udp" only fills the gap in the message for a server without a type.
        fail(FailureStage::Start, "start dns/" + server.value("type", std::string("udp")) + "[" +
                                      tag + "]: outbound detour not found: " + detour);
      }
    }
    index = 0;
    for (const Json& rule : arrayMember(dns, "rules", "dns", path_)) {
      for (const std::string& set : ruleSetReferences(rule)) {
        if (!ruleSetTags_.count(set)) {
          fail(FailureStage::Start,
               "initialize DNS rule[" + std::to_string(index) + "]: rule-set not found: " + set);
        }
      }
      // Advanced after the inner loop, so that each rule set named by one rule is reported with
      // the index of that rule.
      ++index;
    }
    // An absent or empty "final" means that no default was chosen, and nothing is looked up.
    std::string final = dns->value("final", "");
    if (!final.empty() && !dnsTags_.count(final)) {
      fail(FailureStage::Start, "default DNS server not found: " + final);
    }
  }

  // Does for the route what resolveDns does for DNS: download detours first, then the rule sets
  // named by rules, then the final outbound.
  void resolveRoute() const {
    const Json* route = top("route");
    if (!route || !route->is_object()) return;
    std::size_t index = 0;
    for (const Json& set : arrayMember(route, "rule_set", "route", path_)) {
      std::string detour = set.value("download_detour", "");
      std::string tag = tagOf(set, index++);
      // The detour may name an endpoint as well, since outbounds_ holds both kinds.
      if (!detour.empty() && !outbounds_.count(detour)) {
        missingDependency(detour, "rule-set[" + tag + "]");
      }
    }
    index = 0;
    for (const Json& rule : arrayMember(route, "rules", "route", path_)) {
      for (const std::string& set : ruleSetReferences(rule)) {
        if (!ruleSetTags_.count(set)) {
          fail(FailureStage::Start,
               "initialize rule[" + std::to_string(index) + "]: rule-set not found: " + set);
        }
      }
      ++index;
    }
    std::string final = route->value("final", "");
    // The final outbound must exist for a run, although the outbound of a single rule is allowed
    // to be missing.
    if (!final.empty() && !outbounds_.count(final)) {
      fail(FailureStage::Start, "default outbound not found: " + final);
    }
  }

  // The first argument is the tag that was not found, the second who asked for it: "dependency[b]
  // not found for outbound[a]".
  [[noreturn]] static void missingDependency(const std::string& tag, const std::string& owner) {
    fail(FailureStage::Start, "dependency[" + tag + "] not found for " + owner);
  }

  // Not owned; the pointers in outbounds_ and outboundOrder_ lead into the same object.
  const Json& root_;
  std::string path_;
  bool forRun_ = false;
  CheckReport report_;
  std::set<std::string> inboundTags_;
  // Serves the duplicate check only; references are looked up in outbounds_.
  std::set<std::string> outboundTags_;
  // Repeated server tags collapse into one entry, which is enough for asking whether a tag exists.
  std::set<std::string> dnsTags_;
  std::set<std::string> ruleSetTags_;
  std::set<std::string> reportedNotes_;
  // Outbounds and endpoints share one tag space; the order list keeps the configuration's order.
  std::map<std::string, const Json*> outbounds_;
  // Holds outbounds without the endpoints, for resolveOutbounds to walk.
  std::vector<std::pair<std::string, const Json*>> outboundOrder_;
};

}  // namespace

// Returns nothing on success, with the parsed value left in config. Text that is valid JSON but
// not an object, such as [], fails like a syntax error, so later code may rely on an object at the
// top.
std::optional<ConfigFailure> parseConfigText(const std::string& path, const std::string& text,
                                             Json& config) {
  std::string problem = parseJsonText(text, config);
  if (problem.empty()) {
    if (config.is_object()) return std::nullopt;
    problem = cannotUnmarshal(config, "option._Options");
  }
  return ConfigFailure{FailureStage::Decode, "decode config at " + path + ": " + problem, {}};
}

std::optional<ConfigFailure> loadConfig(const std::string& path, Json& config) {
  std::string text;
  // The path "stdin" stands for the standard input; a file of that name can still be read as
  // "./stdin".
  if (path == "stdin") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
  } else {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
      return ConfigFailure{FailureStage::Decode,
                           "read config at " + path + ": open " + path + ": " + errorText(errno),
                           {}};
    }
    char buffer[65536];
    // Reads blocks of up to 64 KiB until fread returns 0, so the size of the file need not be
    // known.
    std::size_t read = 0;
    while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, read);
    std::fclose(file);
  }
  return parseConfigText(path, text, config);
}

// A new Checker for each call, so no tags or reported notes carry over from one configuration to
// the next.
CheckReport checkConfig(const Json& config, const std::string& path, bool forRun) {
  return Checker(config, path, forRun).run();
}

// Finds a DNS server whose detour leads to a direct outbound with nothing set but its type and
// tag. With {"type": "direct", "tag": "out"}, a server with the detour "out" fails; one further
// member on that outbound lets it pass. It is separate from the Checker, and the caller asks it
// only for a run that has passed checkConfig.
std::optional<ConfigFailure> startupFailure(const Json& config) {
  const Json* dns = topLevelSection(config, "dns");
  const Json* outbounds = topLevelSection(config, "outbounds");
  // Without a DNS object or an outbound list there is no pair to compare, so nothing fails.
  if (!dns || !dns->is_object() || !outbounds || !outbounds->is_array()) return std::nullopt;
  const Json& servers = dns->value("servers", Json::array());
  if (!servers.is_array()) return std::nullopt;
  std::size_t serverIndex = 0;
  for (const Json& server : servers) {
    std::string tag = tagOf(server, serverIndex++);
    std::string detour = server.value("detour", "");
    if (detour.empty()) continue;
    std::size_t outboundIndex = 0;
    for (const Json& outbound : *outbounds) {
      // The tag is compared first, so the index advances for each outbound visited, including
      // those that are skipped.
      if (tagOf(outbound, outboundIndex++) != detour || outbound.value("type", "") != "direct") {
        continue;
      }
      bool empty = true;
      for (auto member = outbound.begin(); member != outbound.end(); ++member) {
        // Any other member counts as a setting, whatever its value.
        if (member.key() != "type" && member.key() != "tag") empty = false;
      }
      if (empty) {
        return ConfigFailure{FailureStage::Start,
                             "start dns/" + server.value("type", std::string("udp")) + "[" + tag +
                                 "]: detour to an empty direct outbound makes no sense",
                             {}};
      }
    }
  }
  return std::nullopt;
}

// Adds the phase to a failure for `run`: a missing rule-set tag starts with "create service: ", a
// missing final outbound with "start service: ". Decoding failures and deprecation notes stay as
// they are. A check prints the bare message and does not come here.
std::string runFailureText(const ConfigFailure& failure) {
  switch (failure.stage) {
    case FailureStage::Create:
      return "create service: " + failure.message;
    case FailureStage::Start:
      return "start service: " + failure.message;
    // Listed by name rather than left to a default, so a compiler that warns about unhandled enum
    // values can point out a newly added stage.
    case FailureStage::Decode:
    case FailureStage::Note:
      break;
  }
  return failure.message;
}

}  // namespace nimbo::standin
