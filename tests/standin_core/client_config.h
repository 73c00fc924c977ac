// Configurations shaped like the ones the client hands the core: the service's configuration
// after the routing-mode rewrite and the local-proxy (mixed inbound) or TUN additions.
#pragma once

#include "standin_harness.h"

namespace nimbo::standin_test {

// Rule mode, local proxy: node outbounds of several types behind the "proxy" selector, typed
// DNS servers, the sniff and DNS-hijack actions, remote rule sets updated every 7 days.
inline Json clientConfig(int mixedPort) {
  // The order of the arrays matters, because refusals.h changes entries by index and expects those
  // indexes in messages. inbounds[0] is the mixed inbound, dns.servers[1] is "remote",
  // outbounds[0] is the selector and outbounds[2] is "direct". There are 11 outbounds and 12 route
  // rules, so an appended entry is reported as outbounds[11] or rule[12]. The parts refer to each
  // other by tag: selector members, its default, the DNS detour, dns.final, route.final and the
  // rule sets must all name existing entries, or the core refuses to start. Each call parses the
  // text anew, so a test may change its result freely.
  Json config = Json::parse(R"JSON({
  "log": {"level": "info", "timestamp": true},
  "dns": {
    "servers": [
      {"type": "udp", "tag": "dns-direct", "server": "223.5.5.5", "server_port": 53},
      {"type": "tls", "tag": "remote", "server": "8.8.8.8", "detour": "proxy"},
      {"type": "udp", "tag": "local", "server": "223.5.5.5", "server_port": 53}
    ],
    "rules": [
      {"domain_suffix": ["openai.com"], "server": "remote"},
      {"domain_suffix": ["google.com", "gstatic.com", "googleapis.com", "youtube.com"],
       "server": "remote"},
      {"domain_suffix": ["cn"], "server": "dns-direct"},
      {"rule_set": "geosite-cn", "server": "dns-direct"},
      {"domain_suffix": ["nimbo.example"], "server": "local"}
    ],
    "final": "remote",
    "strategy": "prefer_ipv4",
    "independent_cache": true
  },
  "inbounds": [
    {"type": "mixed", "tag": "mixed-in", "listen": "127.0.0.1", "listen_port": 7897}
  ],
  "outbounds": [
    {"type": "selector", "tag": "proxy",
     "outbounds": ["auto", "HK-01", "HK-02 IPLC", "🇯🇵 东京 02", "🇯🇵 Tokyo 01", "台湾 TW-01",
                   "US-LosAngeles-02", "SG 新加坡"],
     "default": "HK-01", "interrupt_exist_connections": true},
    {"type": "urltest", "tag": "auto",
     "outbounds": ["HK-01", "HK-02 IPLC", "🇯🇵 东京 02", "🇯🇵 Tokyo 01", "台湾 TW-01",
                   "US-LosAngeles-02", "SG 新加坡"],
     "url": "https://probe.nimbo.example/generate_204", "interval": "10m", "tolerance": 50},
    {"type": "direct", "tag": "direct"},
    {"type": "shadowsocks", "tag": "HK-01", "server": "127.0.0.1", "server_port": 20001,
     "method": "aes-256-gcm", "password": "6b07b3fb7e2267c4"},
    {"type": "vmess", "tag": "HK-02 IPLC", "server": "127.0.0.1", "server_port": 20002,
     "uuid": "0b7e4a52-3f0e-4f4e-9a51-0d5c7b1e2f33", "security": "auto", "alter_id": 0,
     "tls": {"enabled": true, "server_name": "edge2.nodes.nimbo.example"},
     "transport": {"type": "ws", "path": "/ws",
                   "headers": {"Host": "edge2.nodes.nimbo.example"}}},
    {"type": "vless", "tag": "🇯🇵 东京 02", "server": "127.0.0.1", "server_port": 20003,
     "uuid": "4c1d7f0e-8a2b-4f51-b6c3-2d9e0a1f7b64", "flow": "xtls-rprx-vision",
     "packet_encoding": "xudp",
     "tls": {"enabled": true, "server_name": "edge4.nodes.nimbo.example",
             "utls": {"enabled": true, "fingerprint": "chrome"},
             "reality": {"enabled": true, "public_key": "WJWHsvlcxiCU3gAbX65o5jb7LzAk1fe_A1rDWFQQsTY",
                         "short_id": "0a1b2c3d"}}},
    {"type": "hysteria2", "tag": "🇯🇵 Tokyo 01", "server": "127.0.0.1", "server_port": 20004,
     "up_mbps": 100, "down_mbps": 500, "password": "5e0a9d",
     "obfs": {"type": "salamander", "password": "c0ffee"},
     "tls": {"enabled": true, "server_name": "edge5.nodes.nimbo.example", "alpn": ["h3"]}},
    {"type": "socks", "tag": "台湾 TW-01", "server": "127.0.0.1", "server_port": 20005,
     "version": "5", "username": "u1a2b", "password": "9f8e7d6c"},
    {"type": "http", "tag": "US-LosAngeles-02", "server": "127.0.0.1", "server_port": 20006,
     "username": "u3c4d", "password": "1a2b3c4d"},
    {"type": "anytls", "tag": "SG 新加坡", "server": "127.0.0.1", "server_port": 20007,
     "password": "7c6b5a49", "tls": {"enabled": true, "server_name": "edge8.nodes.nimbo.example"}},
    {"type": "block", "tag": "block"}
  ],
  "route": {
    "rules": [
      {"ip_cidr": ["223.5.5.5/32"], "outbound": "direct"},
      {"action": "sniff"},
      {"protocol": "dns", "action": "hijack-dns"},
      {"domain_suffix": ["nimbo.example"], "outbound": "direct"},
      {"ip_cidr": ["198.51.100.20/32"], "outbound": "direct"},
      {"domain_suffix": ["blocked.example"], "outbound": "block"},
      {"domain": ["chat.openai.com"], "outbound": "proxy"},
      {"ip_cidr": ["10.1.0.0/16"], "outbound": "direct"},
      {"ip_is_private": true, "outbound": "direct"},
      {"domain_suffix": ["cn"], "outbound": "direct"},
      {"rule_set": "geosite-cn", "outbound": "direct"},
      {"rule_set": "geoip-cn", "outbound": "direct"}
    ],
    "rule_set": [
      {"type": "remote", "tag": "geosite-cn", "format": "binary",
       "url": "https://download.nimbo.example/rules/geosite-cn.srs",
       "download_detour": "direct", "update_interval": "7d"},
      {"type": "remote", "tag": "geoip-cn", "format": "binary",
       "url": "https://download.nimbo.example/rules/geoip-cn.srs",
       "download_detour": "direct", "update_interval": "7d"}
    ],
    "final": "proxy",
    "auto_detect_interface": true,
    "default_domain_resolver": "dns-direct"
  }
})JSON");
  // Overwrites the 7897 in the text, which is only a placeholder. The value has to be a JSON
  // number that fits 16 unsigned bits, 0 to 65535, because the core decodes it as uint16 and
  // refuses even the string "7897". The index relies on the mixed inbound being the only one at
  // this point.
  config["inbounds"][0]["listen_port"] = mixedPort;
  return config;
}

// The same configuration as the tunnel service receives it: the TUN inbound first, the
// service's own mixed inbound after it.
inline Json tunClientConfig(int mixedPort) {
  // Starts from the local-proxy configuration, so DNS, outbounds and routes are the same in both
  // shapes and a change made there reaches the tunnel tests as well.
  Json config = clientConfig(mixedPort);
  Json tun = Json::parse(R"JSON({
    "type": "tun", "tag": "tun-in", "interface_name": "NimboTunnel",
    "address": ["172.19.0.1/30", "fdfe:dcba:9876::1/126"], "mtu": 1500,
    "auto_route": true, "strict_route": false, "stack": "mixed"})JSON");
  // The new array is built completely, with a copy of the old mixed inbound, before it replaces
  // the old one. Afterwards the TUN inbound has index 0 and the mixed inbound index 1. The TUN
  // rows in refusals.h depend on this order: they edit inbounds[0] and expect "initialize
  // inbound[0]" in the message.
  config["inbounds"] = Json::array({tun, config["inbounds"][0]});
  return config;
}

}  // namespace nimbo::standin_test
