/*
 * Lenient readers for lists and members of a parsed configuration, and the builders and test for
 * the DNS server and route rule of the directly reached resolver.
 */
#include "core_config/config_parts.h"

#include <algorithm>
#include <string>

namespace nimbo {

Json mapsOf(Json value) {
  if (!value.is_array()) return Json::array();
  for (Json& element : value) {
    // Replaced rather than removed, so positions and length stay: [1, {"a": 2}] becomes [{}, {"a":
    // 2}].
    if (!element.is_object()) element = Json::object();
  }
  return value;
}

bool textIs(const Json& map, std::string_view key, std::string_view expected) {
  const Json& value = member(map, key);
  // Null is ruled out first, so it matches no expected text, whatever textOfUtf8 makes of it.
  return !value.is_null() && textOfUtf8(value) == expected;
}

bool holdsString(const Json& list, std::string_view text) {
  return list.is_array() && std::any_of(list.begin(), list.end(), [&](const Json& item) {
           return item.is_string() && item.get_ref<const std::string&>() == text;
         });
}

Json udpDnsServer(std::string_view tag, std::string_view address) {
  Json server = Json::object();
  server["type"] = "udp";
  server["tag"] = tag;
  server["server"] = address;
  server["server_port"] = 53;
  return server;
}

Json directResolverRule() {
  Json rule = Json::object();
  rule["ip_cidr"] = Json::array({kDomesticResolverCidr});
  rule["outbound"] = "direct";
  return rule;
}

bool isDirectResolverRule(const Json& rule) {
  return textIs(rule, "outbound", "direct") &&
         holdsString(member(rule, "ip_cidr"), kDomesticResolverCidr);
}

}  // namespace nimbo
