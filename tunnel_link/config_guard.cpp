#include "tunnel_link/config_guard.h"

#include <algorithm>
#include <array>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tunnel_link/protocol.h"

namespace nimbo::tunnel {

namespace {

using Json = nlohmann::ordered_json;

constexpr int kMaxDepth = 64;

constexpr std::array kTopLevelSections = {"log",       "dns",   "inbounds",    "outbounds",
                                          "endpoints", "route", "experimental"};
constexpr std::array kInboundTypes = {"tun", "mixed", "socks", "http"};
constexpr std::array kOutboundTypes = {
    "direct",      "block",     "selector", "urltest",   "socks",    "http",
    "shadowsocks", "vmess",     "trojan",   "vless",     "hysteria", "hysteria2",
    "tuic",        "shadowtls", "anytls",   "wireguard", "ssh",      "dns"};
constexpr std::array kEndpointTypes = {"wireguard"};
constexpr std::array kDnsServerTypes = {"local", "hosts", "tcp", "udp",  "tls",
                                        "quic",  "https", "h3",  "dhcp", "fakeip"};
constexpr std::array kRuleSetTypes = {"remote", "inline"};
constexpr std::array kLogOptions = {"level", "timestamp", "disabled"};
constexpr std::array kCacheFileOptions = {"enabled", "store_fakeip", "store_rdrc", "rdrc_timeout",
                                          "cache_id"};
// Options that name a program, a file or a folder, or open a control surface, under whatever
// section they appear.
constexpr std::array kRefusedOptions = {
    "netns",       "extra_args",        "torrc",     "external_ui", "acme", "set_system_proxy",
    "control_url", "verify_client_url", "masquerade"};
constexpr std::array kRefusedSuffixes = {"_path", "_directory", "_dir", "_file", "_files"};
// Options that let the core's sockets escape the routes it sets up for itself (a firewall mark, a
// fixed interface), wherever they appear, rules included.
constexpr std::array kNetworkOptions = {"routing_mark", "default_mark", "bind_interface",
                                        "default_interface"};
// A WireGuard endpoint may dial out; listening for peers or creating a system interface of its
// own is not for a core that serves one desktop user.
constexpr std::array kEndpointServerOptions = {"listen_port", "system"};
// Local proxy inbounds serve this machine's own programs, on ports an ordinary user could use.
constexpr unsigned kLowestInboundPort = 1024;

template <std::size_t N>
bool oneOf(const std::array<const char*, N>& names, std::string_view name) {
  return std::any_of(names.begin(), names.end(),
                     [&](const char* candidate) { return name == candidate; });
}

bool endsWith(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isPathLikeOption(std::string_view key) {
  if (key == "path" || oneOf(kRefusedOptions, key)) return true;
  return std::any_of(kRefusedSuffixes.begin(), kRefusedSuffixes.end(),
                     [&](const char* suffix) { return endsWith(key, suffix); });
}

// Options that pick traffic by the local user it belongs to. A core running for one user must not
// capture or divert another user's traffic.
constexpr std::array kUserIdSelectors = {"include_uid", "exclude_uid", "user_id"};
constexpr std::array kUserRangeSelectors = {"include_uid_range", "exclude_uid_range"};

struct TooDeep : std::runtime_error {
  TooDeep() : std::runtime_error("nested too deeply") {}
};

std::string quotedKey(std::string_view key) { return quoteClientText(key, 80); }

// Where an option sits: its name in a refusal ("outbounds[2].tls.certificate_path") and its place
// in the configuration, which is what is removed when options are dropped.
struct Where {
  std::string text;
  Json::json_pointer pointer;
};

Where inside(const Where& where, std::string_view key) {
  return {where.text.empty() ? quotedKey(key) : where.text + "." + quotedKey(key),
          where.pointer / std::string(key)};
}

Where inside(const Where& where, std::size_t index) {
  return {where.text + "[" + std::to_string(index) + "]", where.pointer / index};
}

const Where kTop{std::string(), Json::json_pointer()};

// Thrown at the first offending option; its text names the option, `remove` is the member or
// list entry that has to go for the rest to pass.
struct Refusal : std::runtime_error {
  explicit Refusal(const Where& where, const std::string& detail = {})
      : std::runtime_error(where.text + detail), remove(where.pointer) {}
  Refusal(const Where& where, const std::string& detail, const Where& entry)
      : std::runtime_error(where.text + detail), remove(entry.pointer) {}
  Json::json_pointer remove;
};

bool isAscii(std::string_view name) {
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string foldedName(std::string_view name) {
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

// The core's decoder matches a name that is no exact field name by its case-folded form, with
// Unicode's simple folding ("ſ" is an "s", the Kelvin sign a "k"), and of two names that fold
// alike the later wins. The checks below therefore run on a copy whose names are folded, after
// refusing names outside ASCII and objects that hold two names which fold alike: then every name
// the core can match is the one the guard looked at.
Json foldedCopy(const Json& value, const Where& where, int depth = 0) {
  // A parsed text is limited already; a configuration handed over as a value is limited here.
  if (depth > kMaxDepth) throw Refusal(where, " (nested too deeply)");
  if (value.is_array()) {
    Json copy = Json::array();
    for (std::size_t i = 0; i < value.size(); ++i) {
      copy.push_back(foldedCopy(value[i], inside(where, i), depth + 1));
    }
    return copy;
  }
  if (!value.is_object()) return value;
  Json copy = Json::object();
  for (const auto& [key, member] : value.items()) {
    if (!isAscii(key)) throw Refusal(inside(where, key), " (name outside ASCII)");
    const std::string name = foldedName(key);
    if (copy.contains(name)) throw Refusal(inside(where, key), " (same name twice)");
    copy[name] = foldedCopy(member, inside(where, key), depth + 1);
  }
  return copy;
}

// The log section as given, without its file option, in whatever spelling.
Json withoutLogOutput(const Json& log) {
  Json kept = Json::object();
  for (const auto& [key, value] : log.items()) {
    if (foldedName(key) != "output") kept[key] = value;
  }
  return kept;
}

// The "path" of a V2Ray transport (WebSocket, HTTP, HTTP upgrade) and of a DNS-over-HTTPS
// server is the path of a URL on the remote server; nothing local is opened with it.
bool isUrlPath(std::string_view parentKey, std::string_view key, const Json& member,
               bool urlPathHere) {
  return key == "path" && member.is_string() && (urlPathHere || parentKey == "transport");
}

// A selector value is one item or a list of them.
template <typename Check>
bool everyItem(const Json& value, Check check) {
  if (!value.is_array()) return check(value);
  return std::all_of(value.begin(), value.end(), check);
}

bool namesOnlyTheCaller(std::string_view key, const Json& value, const GuardOptions& options) {
  if (!options.callerUid) return false;
  const unsigned long uid = *options.callerUid;
  if (oneOf(kUserIdSelectors, key)) {
    return everyItem(value, [&](const Json& item) {
      return item.is_number_unsigned() && item.get<unsigned long>() == uid;
    });
  }
  if (oneOf(kUserRangeSelectors, key)) {
    // "first:last", which may only be the caller's own uid on both ends.
    const std::string own = std::to_string(uid) + ":" + std::to_string(uid);
    return everyItem(value, [&](const Json& item) { return item.is_string() && item == own; });
  }
  return everyItem(value, [&](const Json& item) {
    return !options.callerName.empty() && item.is_string() && item == options.callerName;
  });
}

bool isUserSelector(std::string_view key, bool inRule) {
  return oneOf(kUserIdSelectors, key) || oneOf(kUserRangeSelectors, key) ||
         (inRule && key == "user");
}

// Matching conditions (route and DNS rules) name processes and rule sets, never files to open,
// so there only the per-user selectors are looked at. `entry` is the list entry (an inbound, a
// rule, ...) that holds `value`: a selector that picks the wrong users takes its entry with it
// when options are dropped, since the entry without it would pick everyone.
void checkOptions(const Json& value, const Where& where, const GuardOptions& options,
                  const Where& entry, std::string_view parentKey = {}, bool urlPathHere = false,
                  bool inRule = false) {
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      const Where here = inside(where, key);
      if (oneOf(kNetworkOptions, key)) throw Refusal(here);
      if (isUserSelector(key, inRule) && !namesOnlyTheCaller(key, member, options)) {
        throw Refusal(here, " (names another user)", entry);
      }
      if (!inRule && isPathLikeOption(key) && !isUrlPath(parentKey, key, member, urlPathHere)) {
        throw Refusal(here);
      }
      if (key == "rules" && !inRule && member.is_array()) {
        // Each rule is an entry of its own, with whatever rules it nests.
        for (std::size_t i = 0; i < member.size(); ++i) {
          checkOptions(member[i], inside(here, i), options, inside(here, i), {}, false, true);
        }
        continue;
      }
      checkOptions(member, here, options, entry, key, false, inRule || key == "rules");
    }
  } else if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i) {
      checkOptions(value[i], inside(where, i), options, entry, {}, false, inRule);
    }
  }
}

// 127.0.0.0/8 written as a dotted quad, or ::1.
bool isLoopbackAddress(const std::string& address) {
  if (address == "::1") return true;
  if (address.rfind("127.", 0) != 0) return false;
  int parts = 0;
  std::size_t start = 0;
  while (start <= address.size()) {
    const std::size_t dot = std::min(address.find('.', start), address.size());
    const std::string part = address.substr(start, dot - start);
    if (part.empty() || part.size() > 3 ||
        !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        std::stoi(part) > 255) {
      return false;
    }
    ++parts;
    start = dot + 1;
  }
  return parts == 4;
}

// A proxy inbound listens on loopback only, on a port an ordinary user could open; no port (or
// 0) lets the system pick one.
void checkLocalListener(const Json& inbound, const Where& where) {
  // Without its address the inbound would listen everywhere: it goes as a whole.
  const Json listen = inbound.value("listen", Json());
  if (!listen.is_string() || !isLoopbackAddress(listen.get<std::string>())) {
    throw Refusal(where, ".listen (not a loopback address)");
  }
  const Json port = inbound.value("listen_port", Json());
  if (port.is_null() || (port.is_number_unsigned() && port.get<unsigned long>() == 0)) return;
  if (!port.is_number_unsigned() || port.get<unsigned long>() < kLowestInboundPort) {
    throw Refusal(where, ".listen_port (below " + std::to_string(kLowestInboundPort) + ")");
  }
}

void checkInbounds(const Json& inbounds) {
  for (std::size_t i = 0; i < inbounds.size(); ++i) {
    if (inbounds[i].value("type", Json()) != "tun") {
      checkLocalListener(inbounds[i], inside(inside(kTop, "inbounds"), i));
    }
  }
}

void checkEndpoints(const Json& endpoints) {
  for (std::size_t i = 0; i < endpoints.size(); ++i) {
    for (const char* option : kEndpointServerOptions) {
      if (endpoints[i].contains(option)) {
        throw Refusal(inside(inside(inside(kTop, "endpoints"), i), option));
      }
    }
  }
}

template <std::size_t N>
void checkTypedList(const Json& list, const Where& where, const GuardOptions& options,
                    const std::array<const char*, N>& types, bool typeRequired = true,
                    std::initializer_list<std::string_view> urlPathTypes = {}) {
  if (!list.is_array()) throw Refusal(where, " (not a list)");
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    const Where here = inside(where, i);
    if (!entry.is_object()) throw Refusal(here, " (not an object)");
    const auto type = entry.find("type");
    if (type == entry.end()) {
      if (typeRequired) throw Refusal(here, ".type (missing)");
    } else if (!type->is_string() || !oneOf(types, type->get_ref<const std::string&>())) {
      throw Refusal(
          here, ".type \"" +
                    quotedKey(type->is_string() ? type->get<std::string>() : type->dump()) + "\"");
    }
    const bool urlPathHere = type != entry.end() && type->is_string() &&
                             std::find(urlPathTypes.begin(), urlPathTypes.end(),
                                       type->get_ref<const std::string&>()) != urlPathTypes.end();
    checkOptions(entry, here, options, here, {}, urlPathHere);
  }
}

void checkLog(const Json& log, GuardedConfig& result) {
  const Where where = inside(kTop, "log");
  if (!log.is_object()) throw Refusal(where, " (not an object)");
  for (const auto& [key, value] : log.items()) {
    if (key == "output") {
      result.dropped.push_back("log.output");
    } else if (!oneOf(kLogOptions, key)) {
      throw Refusal(inside(where, key));
    }
  }
}

void checkRoute(const Json& route, const GuardOptions& options) {
  const Where where = inside(kTop, "route");
  if (!route.is_object()) throw Refusal(where, " (not an object)");
  if (auto ruleSets = route.find("rule_set"); ruleSets != route.end()) {
    const Where list = inside(where, "rule_set");
    checkTypedList(*ruleSets, list, options, kRuleSetTypes);
    for (std::size_t i = 0; i < ruleSets->size(); ++i) {
      const Json& url = (*ruleSets)[i].value("url", Json());
      if (url.is_null()) continue;
      const std::string text = url.is_string() ? url.get<std::string>() : std::string();
      // Fetched with the core's rights: only over a channel that authenticates the server.
      if (text.rfind("https://", 0) != 0) {
        throw Refusal(inside(list, i), ".url \"" + quotedKey(text) + "\"");
      }
    }
  }
  checkOptions(route, where, options, where);
}

void checkDns(const Json& dns, const GuardOptions& options) {
  const Where where = inside(kTop, "dns");
  if (!dns.is_object()) throw Refusal(where, " (not an object)");
  if (auto servers = dns.find("servers"); servers != dns.end()) {
    // Servers in the older form carry an "address" and no type.
    checkTypedList(*servers, inside(where, "servers"), options, kDnsServerTypes, false,
                   {"https", "h3"});
  }
  for (const auto& [key, member] : dns.items()) {
    if (key == "servers") continue;  // checked above, with their URL paths
    if (isPathLikeOption(key)) throw Refusal(inside(where, key));
    if (key == "rules" && member.is_array()) {
      for (std::size_t i = 0; i < member.size(); ++i) {
        const Where rule = inside(inside(where, key), i);
        checkOptions(member[i], rule, options, rule, {}, false, true);
      }
      continue;
    }
    checkOptions(member, inside(where, key), options, where, key);
  }
}

void checkExperimental(const Json& experimental) {
  const Where where = inside(kTop, "experimental");
  if (!experimental.is_object()) throw Refusal(where, " (not an object)");
  for (const auto& [key, value] : experimental.items()) {
    if (key != "cache_file") throw Refusal(inside(where, key));
    if (!value.is_object()) throw Refusal(inside(where, key), " (not an object)");
    for (const auto& [option, ignored] : value.items()) {
      if (!oneOf(kCacheFileOptions, option)) throw Refusal(inside(inside(where, key), option));
    }
  }
}

// One pass over the whole configuration: its checked copy, or the first offence.
Json checkedCopy(const Json& config, const GuardOptions& options, GuardedConfig& result) {
  const Json folded = foldedCopy(config, kTop);
  // The checks read the folded copy; the core gets the names as they were written.
  Json guarded = Json::object();
  for (const auto& [key, original] : config.items()) {
    const std::string section = foldedName(key);
    const Json& value = folded.at(section);
    if (!oneOf(kTopLevelSections, section)) throw Refusal(inside(kTop, key));
    if (section == "log") {
      checkLog(value, result);
      guarded[key] = withoutLogOutput(original);
      continue;
    }
    if (section == "inbounds") {
      checkTypedList(value, inside(kTop, key), options, kInboundTypes);
      checkInbounds(value);
    }
    if (section == "outbounds") checkTypedList(value, inside(kTop, key), options, kOutboundTypes);
    if (section == "endpoints") {
      checkTypedList(value, inside(kTop, key), options, kEndpointTypes);
      checkEndpoints(value);
    }
    if (section == "route") checkRoute(value, options);
    if (section == "dns") checkDns(value, options);
    if (section == "experimental") checkExperimental(value);
    guarded[key] = original;
  }
  return guarded;
}

// Removes the member or list entry that `place` points at.
void remove(Json& config, const Json::json_pointer& place) {
  Json& parent = config.at(place.parent_pointer());
  if (parent.is_array()) {
    parent.erase(static_cast<std::size_t>(std::stoul(place.back())));
  } else {
    parent.erase(place.back());
  }
}

Json parse(std::string_view text) {
  const Json::parser_callback_t depthLimit = [](int depth, Json::parse_event_t, Json&) {
    if (depth > kMaxDepth) throw TooDeep();
    return true;
  };
  return Json::parse(text.begin(), text.end(), depthLimit);
}

}  // namespace

GuardedConfig guardParsedCoreConfig(const Json& parsed, const GuardOptions& options) {
  GuardedConfig result;
  const bool dropping = options.policy == GuardPolicy::drop;
  if (!parsed.is_object()) {
    result.refused = "not a JSON object";
    if (dropping) result.config = "{}";
    return result;
  }
  Json config = parsed;
  // Refusing ends at the first offence; dropping removes it and looks again, until nothing
  // offends. Every round removes something, so this ends.
  while (true) {
    try {
      // While dropping, the configuration being cleaned takes the folded names the checks use,
      // so that an offence's place is found in it. (A failing fold leaves it as it was, and
      // names its offence in its own names.)
      if (dropping) config = foldedCopy(config, kTop);
      GuardedConfig round;
      const Json guarded = checkedCopy(config, options, round);
      result.config = guarded.dump(-1, ' ', false, Json::error_handler_t::replace);
      result.dropped.insert(result.dropped.end(), round.dropped.begin(), round.dropped.end());
      return result;
    } catch (const Refusal& refusal) {
      if (!dropping) {
        result.refused = "option " + std::string(refusal.what()) + " is not allowed";
        result.dropped.clear();
        return result;
      }
      result.dropped.push_back(refusal.what());
      if (refusal.remove.empty()) {
        config = Json::object();
      } else {
        remove(config, refusal.remove);
      }
    }
  }
}

GuardedConfig guardCoreConfig(std::string_view text, const GuardOptions& options) {
  GuardedConfig result;
  Json config;
  try {
    config = parse(text);
  } catch (const TooDeep&) {
    result.refused = "nested deeper than " + std::to_string(kMaxDepth) + " levels";
    return result;
  } catch (const Json::exception& failure) {
    result.refused = "not valid JSON (" + quoteClientText(failure.what()) + ")";
    return result;
  }
  return guardParsedCoreConfig(config, options);
}

}  // namespace nimbo::tunnel
