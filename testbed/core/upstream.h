// Opening the outbound side of a connection: straight to the target, or through a SOCKS5 or
// HTTP CONNECT upstream proxy (the node a selector points at), with its credentials.
#pragma once

#include "platform.h"
#include "router.h"

#include <string>
#include <string_view>

namespace nimbo::standin {

struct DialResult {
  SocketHandle socket = kNoSocket;
  std::string error;     // the core's wording, e.g. "dial tcp 127.0.0.1:1: connect: ..."
  std::string leftover;  // bytes the upstream sent after its handshake, owed to the client
  bool refused = false;  // the target (or the upstream on its behalf) refused the connection
};

// "host:port", with brackets around an IPv6 address.
std::string hostPort(const std::string& host, int port);
std::string base64Encode(std::string_view bytes);

// Connects the path to the target; never used for PathKind::Block.
DialResult dialPath(const OutboundPath& path, const Target& target);

}  // namespace nimbo::standin
