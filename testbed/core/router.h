// Chooses how `run` carries one TCP connection: the route rules are matched in order (the
// items a connection can be judged on without sniffing or resolving: inbound, domain,
// domain_suffix, domain_keyword, ip_cidr, ip_is_private, port, network and inline rule sets),
// then route.final; selector and urltest groups are followed to the node they stand for.
// A socks (version 5) or plain http node is really used as the upstream proxy; any other node
// type is a protocol the stand-in does not speak, and its traffic goes direct.
#pragma once

#include "config_check.h"

#include <string>

namespace nimbo::standin {

struct Target {
  std::string host;  // domain name or IP address (no brackets)
  int port = 0;
};

enum class PathKind { Direct, Block, Socks5, HttpConnect };

struct OutboundPath {
  PathKind kind = PathKind::Direct;
  std::string tag = "direct";  // the outbound that carries the connection
  std::string type = "direct";
  std::string server;
  int port = 0;
  std::string username;
  std::string password;
  bool substituted = false;  // a node type the stand-in cannot speak, carried direct instead
};

class Router {
 public:
  // `config` must have passed checkConfig; the router keeps a reference to it.
  explicit Router(const Json& config);

  OutboundPath route(const Target& target, const std::string& inboundTag) const;

 private:
  bool matches(const Json& rule, const Target& target, const std::string& inboundTag,
               int depth) const;
  bool matchesDefault(const Json& rule, const Target& target, const std::string& inboundTag,
                      int depth) const;
  bool matchesRuleSet(const std::string& tag, const Target& target, const std::string& inboundTag,
                      int depth) const;
  OutboundPath resolve(const std::string& tag, int depth) const;
  const Json* outbound(const std::string& tag) const;

  const Json& config_;
};

}  // namespace nimbo::standin
