// The small pieces every rewrite of the core's configuration shares: the lenient reading of its
// lists, and the directly reached domestic resolver that both connection modes and the rule mode
// put in front of everything else.
#pragma once

#include <string_view>

#include "json/json.h"

namespace nimbo {

// The DNS server tag of the directly reached domestic resolver, and where that resolver is.
inline constexpr std::string_view kDirectDnsTag = "dns-direct";
inline constexpr std::string_view kDomesticResolver = "223.5.5.5";
inline constexpr std::string_view kDomesticResolverCidr = "223.5.5.5/32";

// The configuration is read leniently: a list that is not one counts as empty, a list element
// that is not a map as an empty map. Taking the value lets a rewrite move a part in, not copy it.
Json mapsOf(Json value);

// The member key of map, read as text, is expected.
bool textIs(const Json& map, std::string_view key, std::string_view expected);

// The list holds the string text.
bool holdsString(const Json& list, std::string_view text);

// A plain UDP DNS server on port 53.
Json udpDnsServer(std::string_view tag, std::string_view address);

// The route rule that sends lookups to the domestic resolver directly, and whether rule is one.
Json directResolverRule();
bool isDirectResolverRule(const Json& rule);

}  // namespace nimbo
