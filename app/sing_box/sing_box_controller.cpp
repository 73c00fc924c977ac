/*
 * Reads node tags out of a sing-box JSON configuration and completes its route rules. The node
 * choice goes through the outbounds in their listed order and falls back from the wanted tag to
 * the first node, then to "direct". The route step first scans the existing rules for the built-in
 * ones, then builds a new list with the missing ones in front. It works on copies, so the caller's
 * JSON stays as it was.
 */
#include "sing_box/sing_box_controller.h"

#include <string>

#include "nimbo/build_settings.h"

namespace nimbo {
namespace {

// A null is ruled out before its text is read, so it never counts as a match.
bool hasText(const Json& map, std::string_view key, std::string_view expected) {
  const Json& value = member(map, key);
  return !value.is_null() && textOfUtf8(value) == expected;
}

bool listHolds(const Json& map, std::string_view key, std::string_view expected) {
  for (const Json& item : asList(member(map, key))) {
    if (!item.is_null() && textOfUtf8(item) == expected) return true;
  }
  return false;
}

Json stringList(std::string_view text) { return Json::array({std::string(text)}); }

}  // namespace

QStringList outboundNodeTags(const Json& config) {
  QStringList tags;
  for (const Json& item : asList(member(config, "outbounds"))) {
    const Json outbound = asMap(item);
    const std::optional<QString> type = optionalText(outbound, "type");
    // Groups and the direct outbound are no nodes; an entry without a readable type is skipped as
    // well.
    if (!type || *type == u"selector" || *type == u"urltest" || *type == u"direct") continue;
    if (std::optional<QString> tag = optionalText(outbound, "tag")) tags.append(*tag);
  }
  return tags;
}

QString selectedOrFirstNode(const Json& config, const QString& tag) {
  const QStringList tags = outboundNodeTags(config);
  if (tags.contains(tag)) return tag;
  // With tags "a" and "b", asking for "c" gives "a"; with no nodes at all the answer is "direct".
  return tags.isEmpty() ? QStringLiteral("direct") : tags.front();
}

Json ensureModernRouteActions(const Json& route) {
  const std::string domain(build::kServiceDomain);
  std::optional<std::string> fallbackCidr;
  if (!build::kFallbackServerAddresses.empty()) {
    // A /32 prefix covers exactly one IPv4 address; only the first fallback address gets a rule.
    fallbackCidr = std::string(build::kFallbackServerAddresses.front()) + "/32";
  }

  Json existing = Json::array();
  for (const Json& item : asList(member(route, "rules"))) existing.push_back(asMap(item));

  bool hasSniff = false;
  bool hasDnsHijack = false;
  bool hasDomainDirect = false;
  // Starting as true when there is no fallback address keeps both later dereferences of the empty
  // optional from running.
  bool hasFallbackDirect = !fallbackCidr.has_value();
  for (const Json& rule : existing) {
    hasSniff = hasSniff || hasText(rule, "action", "sniff");
    // Both fields must sit in the same rule; a DNS rule with another action does not count.
    hasDnsHijack =
        hasDnsHijack || (hasText(rule, "protocol", "dns") && hasText(rule, "action", "hijack-dns"));
    if (hasText(rule, "outbound", "direct")) {
      hasDomainDirect = hasDomainDirect || listHolds(rule, "domain_suffix", domain) ||
                        listHolds(rule, "domain", domain);
      hasFallbackDirect = hasFallbackDirect || listHolds(rule, "ip_cidr", *fallbackCidr);
    }
  }

  Json rules = Json::array();
  // sing-box goes through rules in order, and the protocol match below needs the result of
  // sniffing. An empty rule list with a fallback address ends up with four: sniff, hijack-dns,
  // domain, address.
  if (!hasSniff) rules.push_back(Json{{"action", "sniff"}});
  if (!hasDnsHijack) rules.push_back(Json{{"protocol", "dns"}, {"action", "hijack-dns"}});
  if (!hasDomainDirect) {
    rules.push_back(Json{{"domain_suffix", stringList(domain)}, {"outbound", "direct"}});
  }
  if (!hasFallbackDirect) {
    rules.push_back(Json{{"ip_cidr", stringList(*fallbackCidr)}, {"outbound", "direct"}});
  }
  for (Json& rule : existing) rules.push_back(std::move(rule));

  // Only "rules" is replaced; the route's other keys are carried over.
  Json result = asMap(route);
  result["rules"] = std::move(rules);
  return result;
}

}  // namespace nimbo
