/*
 * Turns a client configuration into the one a connection mode runs, by putting missing parts in
 * front of the DNS servers and route rules it already has. Both builders copy the configuration,
 * set its inbounds and send its dns and route members through the same two helpers. The route
 * helper applies the common rewrite first and then places the resolver rule ahead of it. An
 * addition is made only when no equivalent is found, so running a builder on its own output adds
 * nothing more.
 */
#include "core_config/mode_config.h"

#include <string>

#include "core_config/config_parts.h"
#include "nimbo/build_settings.h"

namespace nimbo {
namespace {

bool listHolds(const Json& map, std::string_view key, std::string_view expected) {
  for (const Json& item : asList(member(map, key))) {
    if (!item.is_null() && textOfUtf8(item) == expected) return true;
  }
  return false;
}

Json stringList(std::string_view text) { return Json::array({std::string(text)}); }

// Both modes resolve through the domestic resolver, reached directly, before any other server.
Json withDirectResolverServer(const Json& dnsPart) {
  Json dns = asMap(dnsPart);
  const Json servers = mapsOf(member(dns, "servers"));
  bool hasDirect = false;
  // Only the tag is compared: an entry already tagged "dns-direct" is kept as it is, and no second
  // server gets the same tag.
  for (const Json& server : servers) hasDirect = hasDirect || textIs(server, "tag", kDirectDnsTag);
  Json result = Json::array();
  if (!hasDirect) result.push_back(udpDnsServer(kDirectDnsTag, kDomesticResolver));
  for (const Json& server : servers) result.push_back(server);
  dns["servers"] = std::move(result);
  return dns;
}

// The common route rewrite, and a direct route to that resolver so its lookups never loop
// through the proxy.
Json withDirectResolverRoute(const Json& routePart) {
  // The rewrite has to run before the resolver rule is added, so that this rule ends up first.
  // From an empty rule list the order is resolver, sniff, hijack-dns, service domain, fallback
  // address.
  Json route = ensureModernRouteActions(asMap(routePart));
  const Json rules = mapsOf(member(route, "rules"));
  bool hasResolverRule = false;
  for (const Json& rule : rules) hasResolverRule = hasResolverRule || isDirectResolverRule(rule);
  Json result = Json::array();
  if (!hasResolverRule) result.push_back(directResolverRule());
  for (const Json& rule : rules) result.push_back(rule);
  route["rules"] = std::move(result);
  // Replaces any resolver the route named. The tag must exist among the DNS servers, which is why
  // both builders pair this helper with withDirectResolverServer.
  route["default_domain_resolver"] = kDirectDnsTag;
  return route;
}

Json mixedInbound() {
  Json inbound = Json::object();
  inbound["type"] = "mixed";
  inbound["tag"] = "mixed-in";
  inbound["listen"] = "127.0.0.1";
  inbound["listen_port"] = kLocalProxyPort;
  return inbound;
}

Json tunInbound() {
  Json inbound = Json::object();
  inbound["type"] = "tun";
  inbound["tag"] = "tun-in";
  inbound["interface_name"] = "NimboTunnel";
  inbound["address"] = Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"});
  inbound["mtu"] = 1500;
  inbound["auto_route"] = true;
  inbound["strict_route"] = false;
  inbound["stack"] = "mixed";
  return inbound;
}

}  // namespace

QStringList outboundNodeTags(const Json& config) {
  QStringList tags;
  for (const Json& item : asList(member(config, "outbounds"))) {
    const Json outbound = asMap(item);
    const std::optional<QString> type = optionalText(outbound, "type");
    // Outbounds tagged proxy (selector), a (vless), direct (direct) and b (trojan) give [a, b].
    if (!type || *type == u"selector" || *type == u"urltest" || *type == u"direct") continue;
    if (std::optional<QString> tag = optionalText(outbound, "tag")) tags.append(*tag);
  }
  return tags;
}

QString selectedOrFirstNode(const Json& config, const QString& tag) {
  const QStringList tags = outboundNodeTags(config);
  // With node tags [a, b], "b" is kept and an unknown tag gives "a".
  if (tags.contains(tag)) return tag;
  return tags.isEmpty() ? QStringLiteral("direct") : tags.front();
}

Json ensureModernRouteActions(const Json& route) {
  const std::string domain(build::kServiceDomain);
  std::optional<std::string> fallbackCidr;
  if (!build::kFallbackServerAddresses.empty()) {
    fallbackCidr = std::string(build::kFallbackServerAddresses.front()) + "/32";
  }

  Json existing = mapsOf(member(route, "rules"));

  bool hasSniff = false;
  bool hasDnsHijack = false;
  bool hasDomainDirect = false;
  // Starts true when there is no fallback address, which keeps both dereferences of fallbackCidr
  // below from running on an empty optional.
  bool hasFallbackDirect = !fallbackCidr.has_value();
  for (const Json& rule : existing) {
    hasSniff = hasSniff || textIs(rule, "action", "sniff");
    hasDnsHijack =
        hasDnsHijack || (textIs(rule, "protocol", "dns") && textIs(rule, "action", "hijack-dns"));
    // A rule for the domain or the address counts only if it goes to "direct"; one that sends them
    // to another outbound does not stop the direct rule from being put in front of it.
    if (textIs(rule, "outbound", "direct")) {
      hasDomainDirect = hasDomainDirect || listHolds(rule, "domain_suffix", domain) ||
                        listHolds(rule, "domain", domain);
      hasFallbackDirect = hasFallbackDirect || listHolds(rule, "ip_cidr", *fallbackCidr);
    }
  }

  // Rules are tried from the top, so the order matters: the sniff action comes first because the
  // rule after it matches on the protocol that sniffing detects.
  Json rules = Json::array();
  if (!hasSniff) rules.push_back(Json{{"action", "sniff"}});
  if (!hasDnsHijack) rules.push_back(Json{{"protocol", "dns"}, {"action", "hijack-dns"}});
  if (!hasDomainDirect) {
    rules.push_back(Json{{"domain_suffix", stringList(domain)}, {"outbound", "direct"}});
  }
  if (!hasFallbackDirect) {
    rules.push_back(Json{{"ip_cidr", stringList(*fallbackCidr)}, {"outbound", "direct"}});
  }
  // The old rules keep their relative order. They are moved from here, so existing must not be
  // read afterwards.
  for (Json& rule : existing) rules.push_back(std::move(rule));

  Json result = asMap(route);
  result["rules"] = std::move(rules);
  return result;
}

Json buildDesktopProcessConfig(const Json& config) {
  Json result = asMap(config);
  // Replaces the whole list, so no inbound of the input stays open beside the local one.
  result["inbounds"] = Json::array({mixedInbound()});
  result["dns"] = withDirectResolverServer(member(config, "dns"));
  result["route"] = withDirectResolverRoute(member(config, "route"));
  return result;
}

Json buildDesktopTunnelConfig(const Json& config) {
  Json inbounds = Json::array({tunInbound()});
  for (const Json& inbound : mapsOf(member(config, "inbounds"))) {
    // Inbounds of other types stay, behind the new one: [mixed, tun] becomes [new tun, mixed].
    if (!textIs(inbound, "type", "tun")) inbounds.push_back(inbound);
  }

  Json result = asMap(config);
  Json log = Json::object();
  log["level"] = "info";
  log["timestamp"] = true;
  // Assigned as a whole, so no other log option of the input survives.
  result["log"] = std::move(log);
  result["dns"] = withDirectResolverServer(member(config, "dns"));
  result["inbounds"] = std::move(inbounds);
  result["route"] = withDirectResolverRoute(member(config, "route"));
  return result;
}

}  // namespace nimbo
