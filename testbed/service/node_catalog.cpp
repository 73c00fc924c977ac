/*
 * Builds the JSON of nodes and turns a list of them into replies for a client. Nodes come either
 * from the built-in table or from a request, and both ways meet in one builder that invents
 * credentials, unless the request brings its own outbound. A stored outbound made here has no
 * port; the port is filled in when the client configuration is built, from a listener or a real
 * server. The index passed along picks the server name and the cipher or transport variant.
 * Nothing here keeps state between calls.
 */
#include "node_catalog.h"

#include <array>
#include <string_view>

namespace nimbo::testbed {

namespace {

// Each name here needs its own branch in outboundFor. A name without one would pass isNodeType but
// yield an outbound with only type, tag and server.
constexpr std::array<std::string_view, 7> kNodeTypes = {"shadowsocks", "vmess", "trojan", "vless",
                                                        "hysteria2",   "socks", "http"};

// The index is zero-based and the name one-based: index 0 gives edge1.nodes.nimbo.example. It
// serves as TLS server name and Host header only, as the address dialled stays 127.0.0.1.
std::string serverName(std::size_t index) {
  return "edge" + std::to_string(index + 1) + ".nodes.nimbo.example";
}

// The outbound of one node, with fresh credentials, pointing at 127.0.0.1.
Json outboundFor(const std::string& tag, const std::string& type, std::size_t index) {
  Json out{{"type", type}, {"tag", tag}, {"server", "127.0.0.1"}};
  const std::string sni = serverName(index);
  if (type == "shadowsocks") {
    // The parity of the index spreads the variants over the set: in the default table HK-01 (index
    // 0) gets aes-256-gcm and UK London (index 11) gets chacha20-ietf-poly1305.
    out["method"] = index % 2 == 0 ? "aes-256-gcm" : "chacha20-ietf-poly1305";
    out["password"] = randomHex(16);
  } else if (type == "vmess") {
    out["uuid"] = randomUuid();
    out["security"] = "auto";
    out["alter_id"] = 0;
    out["tls"] = Json{{"enabled", true}, {"server_name", sni}};
    out["transport"] = Json{{"type", "ws"}, {"path", "/ws"}, {"headers", Json{{"Host", sni}}}};
  } else if (type == "trojan") {
    out["password"] = randomHex(16);
    out["tls"] = Json{{"enabled", true}, {"server_name", sni}};
    // Even indexes run over gRPC, odd ones over plain TLS. In the default table 香港 03 (index 2)
    // has the transport and SG 新加坡 (index 5) has none.
    if (index % 2 == 0) out["transport"] = Json{{"type", "grpc"}, {"service_name", "tunnel"}};
  } else if (type == "vless") {
    out["uuid"] = randomUuid();
    out["flow"] = "xtls-rprx-vision";
    out["packet_encoding"] = "xudp";
    // No private key is kept for this random public key. When the node gets a real server,
    // RealNodes::serve overwrites public_key and short_id with the values that server knows.
    out["tls"] = Json{
        {"enabled", true},
        {"server_name", sni},
        {"utls", Json{{"enabled", true}, {"fingerprint", "chrome"}}},
        {"reality",
         Json{{"enabled", true}, {"public_key", randomBase64Url(32)}, {"short_id", randomHex(4)}}}};
  } else if (type == "hysteria2") {
    out["up_mbps"] = 100;
    out["down_mbps"] = 500;
    out["password"] = randomHex(16);
    out["obfs"] = Json{{"type", "salamander"}, {"password", randomHex(8)}};
    out["tls"] = Json{{"enabled", true}, {"server_name", sni}, {"alpn", Json::array({"h3"})}};
  } else if (type == "socks") {
    out["version"] = "5";
    out["username"] = "u" + randomHex(4);
    out["password"] = randomHex(8);
  } else if (type == "http") {
    out["username"] = "u" + randomHex(4);
    out["password"] = randomHex(8);
  }
  return out;
}

// The tag goes both into the node and into its outbound, and the two must stay equal, because the
// selector lists in clientConfig name outbounds by the node's tag.
Json makeNode(const std::string& tag, const std::string& type, bool reachable, Json meta,
              std::size_t index) {
  Json node{{"tag", tag},
            {"type", type},
            {"reachable", reachable},
            {"outbound", outboundFor(tag, type, index)}};
  // An empty object is left out rather than stored, so the presence of "meta" alone tells
  // nodeMetaReply that there is something to publish.
  if (meta.is_object() && !meta.empty()) node["meta"] = std::move(meta);
  return node;
}

// Holds only literals, so the table can be constexpr; the JSON text is parsed anew on each
// defaultNodeSet call.
struct DefaultNode {
  const char* tag;
  const char* type;
  bool reachable;
  const char* meta;  // JSON text of the display data, or nullptr
};

// Tag styles vary on purpose: short codes, Chinese names, flag emoji in the tag, city names.
constexpr DefaultNode kDefaultNodes[] = {
    {"HK-01", "shadowsocks", true,
     R"({"latency_min_ms":30,"latency_max_ms":55,"region_label":"香港","flag":"🇭🇰"})"},
    {"HK-02 IPLC", "vmess", true, nullptr},
    {"香港 03", "trojan", false, R"({"region_label":"香港","flag":"🇭🇰"})"},
    {"🇯🇵 东京 02", "vless", true,
     R"({"latency_min_ms":60,"latency_max_ms":90,"region_label":"日本","flag":"🇯🇵"})"},
    {"🇯🇵 Tokyo 01", "hysteria2", true, nullptr},
    {"SG 新加坡", "trojan", true, R"({"region_label":"新加坡","flag":"🇸🇬"})"},
    {"Singapore-02", "shadowsocks", false, nullptr},
    {"US-LosAngeles-01", "vless", true,
     R"({"latency_min_ms":140,"latency_max_ms":190,"region_label":"洛杉矶","flag":"🇺🇸"})"},
    {"US-LosAngeles-02", "http", true, R"({"latency_max_ms":220})"},
    {"🇺🇸 USA Seattle", "vmess", true, nullptr},
    {"台湾 TW-01", "socks", true, R"({"latency_min_ms":40,"region_label":"台湾","flag":"🇹🇼"})"},
    {"UK London", "shadowsocks", true, R"({"region_label":"英国","flag":"🇬🇧"})"},
    {"DE Frankfurt", "hysteria2", false, R"({"region_label":"德国","flag":""})"},
    {"KR 首尔 01", "socks", true, nullptr},
};

}  // namespace

// The comparison is exact and case-sensitive, so "vmess" passes and "VMess" does not.
bool isNodeType(const std::string& type) {
  for (auto known : kNodeTypes) {
    if (type == known) return true;
  }
  return false;
}

// Credentials are drawn on each call, so two accounts share tags but not passwords or UUIDs. The
// index is the position in the table: moving or inserting a row changes the server names and
// variants of the rows after it.
Json defaultNodeSet() {
  Json nodes = Json::array();
  std::size_t index = 0;
  for (const auto& node : kDefaultNodes) {
    Json meta = node.meta ? Json::parse(node.meta) : Json::object();
    nodes.push_back(makeNode(node.tag, node.type, node.reachable, std::move(meta), index++));
  }
  return nodes;
}

// A request with "outbound" takes the short way and ignores the display members and "reachable";
// otherwise the outbound is generated from "type" and the index.
Json nodeFromRequest(const Json& request, std::size_t index) {
  if (!request.is_object()) invalidRequest("every node must be an object");
  std::string tag = requireString(request, "tag");
  // Trimming is only for the test. A tag of blanks is refused, while one with blanks around a name
  // is stored exactly as sent.
  if (trim(tag).empty()) invalidRequest("\"tag\" must not be empty");
  if (auto given = request.find("outbound"); given != request.end()) {
    // A server of the test's own (in another network namespace, say): handed out as given.
    if (!given->is_object() || !given->contains("server") || !given->contains("server_port")) {
      invalidRequest("\"outbound\" must be an object with \"server\" and \"server_port\"");
    }
    Json outbound = *given;
    // The request's tag replaces any tag inside the given outbound, so that the selector lists
    // still find it.
    outbound["tag"] = tag;
    // "fixed" is what makes clientConfig pass the outbound through with its own server and port.
    // The type is copied without the isNodeType check that generated nodes undergo.
    return Json{{"tag", tag},
                {"type", outbound.value("type", "")},
                {"reachable", true},
                {"fixed", true},
                {"outbound", outbound}};
  }
  std::string type = optionalString(request, "type").value_or("shadowsocks");
  if (!isNodeType(type)) invalidRequest("unknown node type \"" + type + "\"");
  bool reachable = optionalBool(request, "reachable").value_or(true);
  Json meta = Json::object();
  // Only members that were sent are copied, so a request with just latency_max_ms yields a meta of
  // one member, and one with no display members yields a node without meta.
  for (const char* key : {"latency_min_ms", "latency_max_ms"}) {
    if (auto value = optionalInteger(request, key)) meta[key] = *value;
  }
  for (const char* key : {"region_label", "flag"}) {
    if (auto value = optionalString(request, key)) meta[key] = *value;
  }
  return makeNode(tag, type, reachable, std::move(meta), index);
}

// Each node's address comes from one of three sources, tried in order: its own outbound if fixed,
// a real server if there are real nodes and it is reachable, else a loopback port from the
// listeners.
Json clientConfig(const Json& nodes, NodeListeners& listeners, RealNodes* realNodes) {
  Json tags = Json::array();
  Json nodeOutbounds = Json::array();
  for (const Json& node : nodes) {
    const std::string tag = node.at("tag").get<std::string>();
    // This test comes first so that a fixed node neither starts a real server nor takes a listener
    // port.
    if (node.value("fixed", false)) {
      tags.push_back(tag);
      nodeOutbounds.push_back(node.at("outbound"));
      continue;
    }
    if (realNodes && node.value("reachable", true)) {
      tags.push_back(tag);
      // An outbound not served before restarts the server process. The first call with an
      // untouched default set therefore restarts it eleven times, once per reachable node; later
      // calls reuse the entries.
      nodeOutbounds.push_back(realNodes->serve(node));
      continue;
    }
    Json outbound;
    // Copied member by member so that server_port is added right when "server" has been copied.
    // Unreachable nodes come here even with real nodes, and get a port that refuses connections.
    for (const auto& [key, value] : node.at("outbound").items()) {
      outbound[key] = value;
      if (key == "server") {
        outbound["server_port"] = listeners.port(tag, node.value("reachable", true));
      }
    }
    tags.push_back(tag);
    nodeOutbounds.push_back(std::move(outbound));
  }

  // The selector offers "auto" besides the nodes, while the urltest group below gets the plain
  // tags: listing "auto" there would make the group a member of itself.
  Json selectorMembers = Json::array({"auto"});
  for (const Json& tag : tags) selectorMembers.push_back(tag);

  Json outbounds = Json::array();
  outbounds.push_back(Json{{"type", "selector"},
                           {"tag", "proxy"},
                           {"outbounds", selectorMembers},
                           {"default", "auto"},
                           {"interrupt_exist_connections", true}});
  outbounds.push_back(Json{{"type", "urltest"},
                           {"tag", "auto"},
                           {"outbounds", tags},
                           {"url", "https://probe.nimbo.example/generate_204"},
                           {"interval", "10m"},
                           {"tolerance", 50}});
  outbounds.push_back(Json{{"type", "direct"}, {"tag", "direct"}});
  for (Json& outbound : nodeOutbounds) outbounds.push_back(std::move(outbound));

  // Traffic goes to "proxy" unless a rule says otherwise. Sniffing must stay the first rule, since
  // the DNS rule after it matches on the protocol that sniffing finds. The default resolver is the
  // "local" one, because "remote" is itself reached through "proxy" and could not resolve the
  // servers that proxy depends on.
  return Json{
      {"log", Json{{"level", "info"}, {"timestamp", true}}},
      {"dns", Json{{"servers", Json::array({Json{{"type", "tls"},
                                                 {"tag", "remote"},
                                                 {"server", "8.8.8.8"},
                                                 {"detour", "proxy"}},
                                            Json{{"type", "udp"},
                                                 {"tag", "local"},
                                                 {"server", "223.5.5.5"},
                                                 {"server_port", 53}}})},
                   {"rules", Json::array({Json{{"domain_suffix", Json::array({"nimbo.example"})},
                                               {"server", "local"}}})},
                   {"final", "remote"},
                   {"strategy", "prefer_ipv4"}}},
      {"inbounds", Json::array({Json{{"type", "mixed"},
                                     {"tag", "mixed-in"},
                                     {"listen", "127.0.0.1"},
                                     {"listen_port", 2080}}})},
      {"outbounds", outbounds},
      {"route", Json{{"rules", Json::array({Json{{"action", "sniff"}},
                                            Json{{"protocol", "dns"}, {"action", "hijack-dns"}},
                                            Json{{"ip_is_private", true}, {"outbound", "direct"}},
                                            Json{{"domain_suffix", Json::array({"nimbo.example"})},
                                                 {"outbound", "direct"}}})},
                     {"final", "proxy"},
                     {"auto_detect_interface", true},
                     {"default_domain_resolver", "local"}}}};
}

// Display data is flattened next to the tag: US-LosAngeles-02 becomes an entry with its tag and
// latency_max_ms 220. Nodes without it are skipped, so the list may be empty.
Json nodeMetaReply(const Json& nodes) {
  Json list = Json::array();
  for (const Json& node : nodes) {
    auto meta = node.find("meta");
    if (meta == node.end() || !meta->is_object()) continue;
    Json entry{{"tag", node.at("tag")}};
    for (const auto& [key, value] : meta->items()) entry[key] = value;
    list.push_back(std::move(entry));
  }
  return Json{{"nodes", list}};
}

}  // namespace nimbo::testbed
