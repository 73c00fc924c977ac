#include "core_config/client_config.h"

#include <QLoggingCategory>
#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "core_config/config_parts.h"
#include "core_config/outbound_reading.h"
#include "nimbo/build_settings.h"
#include "tunnel_link/config_guard.h"

namespace nimbo {
namespace {

Q_LOGGING_CATEGORY(lcClientConfig, "nimbo.nodes")

constexpr std::string_view kProxyTag = "proxy";
constexpr std::string_view kDirectTag = "direct";
constexpr std::string_view kBlockTag = "block";
constexpr std::string_view kDefaultRemoteDns = "cloudflare";
constexpr std::string_view kRemoteResolver = "1.1.1.1";

// Google's domains are poisoned by domestic resolvers, so they are resolved remotely even though
// some of them would otherwise match a mainland rule.
constexpr std::array<std::string_view, 18> kGoogleDomains{"google.com",
                                                          "gstatic.com",
                                                          "googleapis.com",
                                                          "googleusercontent.com",
                                                          "ggpht.com",
                                                          "googlevideo.com",
                                                          "gvt1.com",
                                                          "gvt2.com",
                                                          "youtube.com",
                                                          "youtu.be",
                                                          "ytimg.com",
                                                          "youtube-nocookie.com",
                                                          "googlesyndication.com",
                                                          "googletagmanager.com",
                                                          "google-analytics.com",
                                                          "googleadservices.com",
                                                          "withgoogle.com",
                                                          "googlesource.com"};

// A section that is not a map counts as an empty one. The readers take the value over (see
// mapsOf), so the rewrite copies the service's configuration once and then only moves parts of it
// around.
Json mapOf(Json value) { return value.is_object() ? std::move(value) : Json::object(); }

// Moves a member out of a map. The key stays where it was (holding null) so that writing the
// member back keeps the configuration's key order.
Json takeMember(Json& object, std::string_view key) {
  if (!object.is_object()) return Json();
  const auto found = object.find(key);
  return found == object.end() ? Json() : std::exchange(*found, Json());
}

std::optional<std::string> textMember(const Json& object, std::string_view key) {
  const Json& value = member(object, key);
  if (value.is_null()) return std::nullopt;
  return textOfUtf8(value);
}

bool hasTag(const Json& list, std::string_view tag) {
  return std::any_of(list.begin(), list.end(),
                     [&](const Json& element) { return textMember(element, "tag") == tag; });
}

Json taggedMap(std::string_view type, std::string_view tag) {
  Json map = Json::object();
  map["type"] = type;
  map["tag"] = tag;
  return map;
}

std::string_view routeKey(CustomRuleType type) {
  switch (type) {
    case CustomRuleType::domainSuffix:
      return "domain_suffix";
    case CustomRuleType::domain:
      return "domain";
    case CustomRuleType::ipCidr:
      return "ip_cidr";
  }
  return "domain_suffix";
}

std::string_view outboundTag(CustomRuleAction action) {
  switch (action) {
    case CustomRuleAction::proxy:
      return kProxyTag;
    case CustomRuleAction::direct:
      return kDirectTag;
    case CustomRuleAction::block:
      return kBlockTag;
  }
  return kProxyTag;
}

// The remote resolver every proxied name goes to: the service's choice when it made one.
std::string finalDnsServer(const Json& dns, const Json& existingServers) {
  if (auto given = textMember(dns, "final")) return *given;
  for (const Json& server : existingServers) {
    const auto tag = textMember(server, "tag");
    if (tag && *tag != kDirectDnsTag) return *tag;
  }
  return std::string(kDefaultRemoteDns);
}

// Name rules for the user's domain rules, so a name routed directly is also resolved at home and
// a proxied one remotely. Address rules and block rules need no resolver choice.
Json customDnsRules(const Json& routeRules, const std::string& finalDns) {
  Json rules = Json::array();
  for (const Json& routeRule : routeRules) {
    const auto outbound = textMember(routeRule, "outbound");
    if (outbound != kDirectTag && outbound != kProxyTag) continue;
    Json rule = Json::object();
    for (const char* key : {"domain", "domain_suffix"}) {
      if (routeRule.contains(key)) rule[key] = routeRule.at(key);
    }
    if (rule.empty()) continue;
    rule["server"] = outbound == kDirectTag ? std::string(kDirectDnsTag) : finalDns;
    rules.push_back(std::move(rule));
  }
  return rules;
}

Json ruleWith(std::string_view key, Json match, std::string_view targetKey,
              std::string_view target) {
  Json rule = Json::object();
  rule[std::string(key)] = std::move(match);
  rule[std::string(targetKey)] = target;
  return rule;
}

Json remoteRuleSet(std::string_view tag, std::string_view file) {
  Json set = Json::object();
  set["type"] = "remote";
  set["tag"] = tag;
  set["format"] = "binary";
  set["url"] = std::string(build::kRulesetBaseUrl) + "/" + std::string(file);
  set["download_detour"] = kDirectTag;
  set["update_interval"] = "7d";
  return set;
}

// The rule mode's resolvers: mainland names at home, everything else through the proxy.
void rewriteDnsForRuleMode(Json& dns, const Json& userRouteRules) {
  const Json existingServers = mapsOf(takeMember(dns, "servers"));
  const Json existingRules = mapsOf(takeMember(dns, "rules"));
  const std::string finalDns = finalDnsServer(dns, existingServers);

  Json servers = Json::array();
  if (!hasTag(existingServers, kDirectDnsTag)) {
    servers.push_back(udpDnsServer(kDirectDnsTag, kDomesticResolver));
  }
  for (const Json& server : existingServers) servers.push_back(server);
  if (!hasTag(existingServers, finalDns)) {
    Json remote = udpDnsServer(finalDns, kRemoteResolver);
    remote["detour"] = kProxyTag;
    servers.push_back(std::move(remote));
  }

  Json rules = customDnsRules(userRouteRules, finalDns);
  Json google = Json::array();
  for (const std::string_view domain : kGoogleDomains) google.push_back(domain);
  rules.push_back(ruleWith("domain_suffix", std::move(google), "server", finalDns));
  rules.push_back(ruleWith("domain_suffix", Json::array({"cn"}), "server", kDirectDnsTag));
  rules.push_back(ruleWith("rule_set", "geosite-cn", "server", kDirectDnsTag));
  for (const Json& rule : existingRules) rules.push_back(rule);

  dns["servers"] = std::move(servers);
  dns["rules"] = std::move(rules);
  dns["final"] = finalDns;
  dns["independent_cache"] = true;
}

bool hasDomesticResolverRule(const Json& routeRules) {
  return std::any_of(routeRules.begin(), routeRules.end(), isDirectResolverRule);
}

void rewriteRoute(Json& route, bool ruleMode, const Json& userRouteRules) {
  const Json existingRules = mapsOf(takeMember(route, "rules"));
  Json rules = Json::array();
  // The domestic resolver must be reachable directly, or rule-mode name lookups loop through the
  // proxy they are trying to reach.
  if (ruleMode && !hasDomesticResolverRule(existingRules)) {
    rules.push_back(directResolverRule());
  }
  for (const Json& rule : userRouteRules) rules.push_back(rule);
  for (const Json& rule : existingRules) rules.push_back(rule);
  if (ruleMode) {
    rules.push_back(ruleWith("domain_suffix", Json::array({"cn"}), "outbound", kDirectTag));
    rules.push_back(ruleWith("rule_set", "geosite-cn", "outbound", kDirectTag));
    rules.push_back(ruleWith("rule_set", "geoip-cn", "outbound", kDirectTag));
  }
  route["rules"] = std::move(rules);

  // Anything but a list under "rule_set" stays as it is unless there are rule sets to write.
  const bool heldList = member(route, "rule_set").is_array();
  Json ruleSets = heldList ? mapsOf(takeMember(route, "rule_set")) : Json::array();
  if (ruleMode) {
    // A service configuration that defines either set itself keeps its own definition: the core
    // refuses a tag defined twice.
    for (const std::string_view tag : {"geosite-cn", "geoip-cn"}) {
      if (!hasTag(ruleSets, tag)) ruleSets.push_back(remoteRuleSet(tag, std::string(tag) + ".srs"));
    }
  }
  if (heldList || !ruleSets.empty()) route["rule_set"] = std::move(ruleSets);

  route["final"] = kProxyTag;
  route["auto_detect_interface"] = true;
}

void selectNode(Json& config, const QString& nodeTag) {
  Json outbounds = mapsOf(takeMember(config, "outbounds"));
  const std::string tag = nodeTag.toStdString();
  for (Json& outbound : outbounds) {
    if (textMember(outbound, "type") == "selector" && textMember(outbound, "tag") == kProxyTag) {
      outbound["default"] = tag;
    }
  }
  config["outbounds"] = std::move(outbounds);
}

// The route ends at the outbound "proxy" and the user's node is chosen in it. A configuration
// without one (its selector named otherwise, or none at all) gets a selector of that name over
// its nodes; one whose "proxy" is something else is left as the service wrote it.
void ensureProxySelector(Json& config) {
  Json outbounds = mapsOf(takeMember(config, "outbounds"));
  if (!hasTag(outbounds, kProxyTag)) {
    Json nodes = Json::array();
    for (const Json& outbound : outbounds) {
      const std::optional<std::string> type = textMember(outbound, "type");
      const std::optional<std::string> tag = textMember(outbound, "tag");
      if (type && tag && isNodeOutboundType(QString::fromStdString(*type))) nodes.push_back(*tag);
    }
    if (!nodes.empty()) {
      qCInfo(lcClientConfig) << "service configuration: no outbound \"proxy\"; a selector of that"
                             << "name was added over" << nodes.size() << "nodes";
      Json selector = taggedMap("selector", kProxyTag);
      selector["outbounds"] = std::move(nodes);
      outbounds.push_back(std::move(selector));
    }
  }
  config["outbounds"] = std::move(outbounds);
}

Json withRequiredOutbounds(Json outbounds, bool needsBlock) {
  if (!hasTag(outbounds, kDirectTag)) outbounds.push_back(taggedMap("direct", kDirectTag));
  if (needsBlock && !hasTag(outbounds, kBlockTag)) {
    outbounds.push_back(taggedMap("block", kBlockTag));
  }
  return outbounds;
}

// `config` is a map of our own: the rewrite happens in place.
void rewriteForRoutingMode(Json& config, RoutingMode mode, const QList<CustomRule>& rules) {
  const bool ruleMode = mode == RoutingMode::rule;
  const Json userRouteRules = customRulesToRouteRules(rules);
  // A block rule needs its outbound even while its value is still blank in the editor.
  const bool needsBlock = std::any_of(rules.begin(), rules.end(), [](const CustomRule& rule) {
    return rule.enabled() && rule.action() == CustomRuleAction::block;
  });

  config["outbounds"] = withRequiredOutbounds(mapsOf(takeMember(config, "outbounds")), needsBlock);
  if (ruleMode) {
    Json dns = mapOf(takeMember(config, "dns"));
    rewriteDnsForRuleMode(dns, userRouteRules);
    config["dns"] = std::move(dns);
  }
  Json route = mapOf(takeMember(config, "route"));
  rewriteRoute(route, ruleMode, userRouteRules);
  config["route"] = std::move(route);
}

std::set<std::string> outboundTagsOf(const Json& outbounds) {
  std::set<std::string> tags;
  for (const Json& outbound : asList(outbounds)) {
    if (auto tag = textMember(outbound, "tag")) tags.insert(*tag);
  }
  return tags;
}

// An outbound the guard removed may still be named by a selector or a rule, and the core refuses
// a configuration that names an outbound it does not have: the names go too, and a rule that
// routed to a removed outbound goes with it.
void forgetRemovedOutbounds(Json& config, const std::set<std::string>& removed) {
  if (removed.empty()) return;
  const auto isRemoved = [&](const Json& name) {
    return name.is_string() && removed.contains(name.get<std::string>());
  };
  for (Json& outbound : mapsOf(takeMember(config, "outbounds"))) {
    Json& members = outbound["outbounds"];
    if (members.is_array()) {
      members.erase(std::remove_if(members.begin(), members.end(), isRemoved), members.end());
    } else if (members.is_null()) {
      outbound.erase("outbounds");
    }
    if (isRemoved(member(outbound, "default"))) outbound.erase("default");
    config["outbounds"].push_back(std::move(outbound));
  }
  const auto found = config.find("route");
  if (found == config.end() || !found->is_object()) return;
  Json& route = *found;
  if (const auto rules = route.find("rules"); rules != route.end() && rules->is_array()) {
    rules->erase(
        std::remove_if(rules->begin(), rules->end(),
                       [&](const Json& rule) { return isRemoved(member(rule, "outbound")); }),
        rules->end());
  }
  if (isRemoved(member(route, "final"))) route.erase("final");
}

}  // namespace

Json guardServiceConfig(const Json& config) {
  Json readable = asMap(config);
  if (const auto list = readable.find("outbounds"); list != readable.end() && list->is_array()) {
    Json kept = Json::array();
    for (const Json& outbound : *list) {
      OutboundReading reading = readOutboundForCore(outbound);
      if (reading.outbound) {
        kept.push_back(std::move(*reading.outbound));
      } else {
        qCWarning(lcClientConfig).noquote()
            << "service configuration: left out the outbound"
            << QString::fromStdString(member(outbound, "tag").dump()) << "because"
            << reading.problem;
      }
    }
    *list = std::move(kept);
  }
  tunnel::GuardOptions options;
  options.policy = tunnel::GuardPolicy::drop;
  const tunnel::GuardedConfig guarded = tunnel::guardParsedCoreConfig(readable, options);
  for (const std::string& option : guarded.dropped) {
    qCWarning(lcClientConfig) << "service configuration: dropped" << option.c_str();
  }
  Json result = Json::parse(guarded.config);
  std::set<std::string> removed = outboundTagsOf(member(asMap(config), "outbounds"));
  for (const std::string& tag : outboundTagsOf(member(result, "outbounds"))) removed.erase(tag);
  forgetRemovedOutbounds(result, removed);
  // Both connection modes write their own inbounds, and the client offers no control surface
  // and keeps no cache file.
  for (const char* section : {"inbounds", "experimental"}) {
    if (result.erase(section) > 0) {
      qCWarning(lcClientConfig) << "service configuration: dropped" << section;
    }
  }
  return result;
}

Json prepareClientConfig(const Json& config, const QString& nodeTag, RoutingMode mode,
                         const QList<CustomRule>& rules) {
  Json result = guardServiceConfig(config);
  ensureProxySelector(result);
  if (!nodeTag.isEmpty()) selectNode(result, nodeTag);
  rewriteForRoutingMode(result, mode, rules);
  return result;
}

Json applySelectedNode(const Json& config, const QString& nodeTag) {
  if (nodeTag.isEmpty()) return config;
  Json result = asMap(config);
  selectNode(result, nodeTag);
  return result;
}

Json applyRoutingMode(const Json& config, RoutingMode mode, const QList<CustomRule>& rules) {
  Json result = asMap(config);
  rewriteForRoutingMode(result, mode, rules);
  return result;
}

Json ensureRequiredOutbounds(const Json& outbounds, bool needsBlock) {
  return withRequiredOutbounds(mapsOf(outbounds), needsBlock);
}

Json customRulesToRouteRules(const QList<CustomRule>& rules) {
  Json routeRules = Json::array();
  for (const CustomRule& rule : rules) {
    if (!rule.enabled() || rule.value().trimmed().isEmpty()) continue;
    // An address the core cannot read would make it refuse the whole configuration; such a rule
    // (stored before the editor checked addresses fully) is left out and named in the log.
    if (rule.type() == CustomRuleType::ipCidr &&
        validateCustomRuleValue(rule.type(), rule.value())) {
      qCWarning(lcClientConfig) << "custom rule left out: the core cannot read the address"
                                << rule.value().trimmed();
      continue;
    }
    Json values = Json::array();
    values.push_back(normalizeRuleValue(rule).toStdString());
    routeRules.push_back(
        ruleWith(routeKey(rule.type()), std::move(values), "outbound", outboundTag(rule.action())));
  }
  return routeRules;
}

}  // namespace nimbo
