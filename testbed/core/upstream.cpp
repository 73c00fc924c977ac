/*
 * Opens the TCP connection that carries a client's traffic and, when the path is a proxy node,
 * talks the proxy into connecting onward before the socket is handed over. dialPath connects to
 * either the proxy or the target, then runs socksHandshake or httpHandshake under a receive
 * timeout that it lifts again on success. The socket has one owner at a time: a handshake that
 * fails closes it through failed(), and one that succeeds passes it to the caller in DialResult. A
 * result whose socket is kNoSocket is therefore a failure with nothing left to close.
 */
#include "upstream.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace nimbo::standin {

namespace {

constexpr int kConnectTimeoutMs = 5000;
constexpr int kHandshakeTimeoutMs = 10000;
constexpr std::size_t kMaxUpstreamHead = 16 * 1024;

// Reads exactly `size` bytes; false when the upstream closed or timed out first.
bool readExact(SocketHandle socket, std::string& into, std::size_t size) {
  // One receive may return less than asked for, hence the loop. It never asks for more than is
  // missing, so bytes after the handshake stay in the socket and the SOCKS path needs no leftover.
  into.clear();
  char buffer[512];
  while (into.size() < size) {
    std::size_t wanted = std::min(sizeof buffer, size - into.size());
    long received = receiveBytes(socket, buffer, wanted);
    if (received <= 0) return false;
    into.append(buffer, static_cast<std::size_t>(received));
  }
  return true;
}

// Takes over the socket and closes it, so callers must return the result at once and not touch the
// socket again. The result keeps its default kNoSocket.
DialResult failed(SocketHandle socket, std::string error, bool refused = false) {
  closeSocket(socket);
  DialResult result;
  result.error = std::move(error);
  result.refused = refused;
  return result;
}

DialResult socksHandshake(SocketHandle socket, const OutboundPath& path, const Target& target) {
  bool withPassword = !path.username.empty();
  // The lengths are spelled out because the messages contain zero bytes, which would end a plain C
  // string early. Password login is offered only when there is a user name.
  std::string greeting =
      withPassword ? std::string("\x05\x02\x00\x02", 4) : std::string("\x05\x01\x00", 3);
  std::string reply;
  if (!sendAll(socket, greeting) || !readExact(socket, reply, 2) || reply[0] != 5) {
    return failed(socket, "socks5: bad handshake reply");
  }
  if (static_cast<unsigned char>(reply[1]) == 0x02) {
    // Each length travels in a single byte, so a longer value could not be expressed and would
    // shift everything after it.
    if (path.username.size() > 255 || path.password.size() > 255) {
      return failed(socket, "socks5: credentials too long");
    }
    std::string login("\x01", 1);
    login.push_back(static_cast<char>(path.username.size()));
    login += path.username;
    login.push_back(static_cast<char>(path.password.size()));
    login += path.password;
    if (!sendAll(socket, login) || !readExact(socket, reply, 2) || reply[1] != 0) {
      return failed(socket, "socks5: authentication failed");
    }
  } else if (reply[1] != 0) {
    return failed(socket, "socks5: no acceptable authentication method");
  }
  std::string request("\x05\x01\x00", 3);
  // An IP address is sent as raw bytes. A name is sent as text, which leaves resolving it to the
  // upstream.
  if (auto address = parseIpAddress(target.host)) {
    request.push_back(address->v4 ? '\x01' : '\x04');
    request.append(reinterpret_cast<const char*>(address->bytes.data()), address->size());
  } else {
    if (target.host.size() > 255) return failed(socket, "socks5: destination name too long");
    request.push_back('\x03');
    request.push_back(static_cast<char>(target.host.size()));
    request += target.host;
  }
  // The port goes out high byte first: 443 becomes 0x01 0xbb.
  request.push_back(static_cast<char>((target.port >> 8) & 0xff));
  request.push_back(static_cast<char>(target.port & 0xff));
  // Only the fixed four bytes are read at this point, because the fourth one decides how long the
  // rest is.
  if (!sendAll(socket, request) || !readExact(socket, reply, 4) || reply[0] != 5) {
    return failed(socket, "socks5: bad connect reply");
  }
  int status = static_cast<unsigned char>(reply[1]);
  if (status != 0) {
    return failed(socket,
                  "socks5: upstream refused the connection (reply " + std::to_string(status) + ")",
                  true);
  }
  std::size_t addressSize = 0;
  std::string tail;
  switch (reply[3]) {
    case 1:
      addressSize = 4;
      break;
    case 4:
      addressSize = 16;
      break;
    case 3:
      if (!readExact(socket, tail, 1)) return failed(socket, "socks5: bad connect reply");
      // The size must be copied out now, since the next readExact clears `tail`.
      addressSize = static_cast<unsigned char>(tail[0]);
      break;
    default:
      return failed(socket, "socks5: bad connect reply");
  }
  // The bound address and its two port bytes are not used but must be drained, or the client would
  // get them as the first bytes of its data. An IPv4 reply leaves 4 + 2 = 6 bytes.
  if (!readExact(socket, tail, addressSize + 2)) return failed(socket, "socks5: bad connect reply");
  DialResult result;
  result.socket = socket;
  return result;
}

DialResult httpHandshake(SocketHandle socket, const OutboundPath& path, const Target& target) {
  std::string authority = hostPort(target.host, target.port);
  std::string request = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  if (!path.username.empty()) {
    request +=
        "Proxy-Authorization: Basic " + base64Encode(path.username + ":" + path.password) + "\r\n";
  }
  request += "\r\n";
  if (!sendAll(socket, request)) return failed(socket, "http: write request: broken pipe");
  std::string head;
  char buffer[2048];
  std::size_t end = std::string::npos;
  // The whole head is searched again after each receive, so a blank line split across two reads is
  // still found.
  while ((end = head.find("\r\n\r\n")) == std::string::npos) {
    // The limit is tested before each read, so the buffer can reach 16384 + 2048 bytes before the
    // head is refused.
    if (head.size() > kMaxUpstreamHead) return failed(socket, "http: response head too large");
    long received = receiveBytes(socket, buffer, sizeof buffer);
    if (received <= 0) return failed(socket, "http: unexpected EOF");
    head.append(buffer, static_cast<std::size_t>(received));
  }
  std::string statusLine = head.substr(0, head.find("\r\n"));
  std::size_t space = statusLine.find(' ');
  // "HTTP/1.1 200 OK" gives 200. A line without a space gives 0, which falls outside the accepted
  // range below.
  int status = space == std::string::npos ? 0 : std::atoi(statusLine.c_str() + space + 1);
  if (status < 200 || status > 299) {
    return failed(socket,
                  "http: unexpected status: " +
                      (space == std::string::npos ? statusLine : statusLine.substr(space + 1)),
                  status == 403 || status == 502 || status == 503);
  }
  DialResult result;
  result.socket = socket;
  // Reads come in blocks and can run past the blank line. Those extra bytes already belong to the
  // tunnel and must reach the client.
  result.leftover = head.substr(end + 4);
  return result;
}

}  // namespace

// A colon in the host is taken as the sign of IPv6, so "::1" and 443 give "[::1]:443". The host
// must come without brackets.
std::string hostPort(const std::string& host, int port) {
  bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string base64Encode(std::string_view bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The casts to uint8_t keep bytes above 0x7f from being sign-extended into the neighbouring
    // bits.
    std::uint32_t chunk = (static_cast<std::uint8_t>(bytes[i]) << 16) |
                          (static_cast<std::uint8_t>(bytes[i + 1]) << 8) |
                          static_cast<std::uint8_t>(bytes[i + 2]);
    for (int shift = 18; shift >= 0; shift -= 6) out.push_back(kAlphabet[(chunk >> shift) & 63]);
  }
  // One or two bytes remain, and padding fills the group to four characters: "M" becomes "TQ=="
  // and "Ma" becomes "TWE=".
  if (i < bytes.size()) {
    std::uint32_t chunk = static_cast<std::uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) chunk |= static_cast<std::uint8_t>(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(chunk >> 18) & 63]);
    out.push_back(kAlphabet[(chunk >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(chunk >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

DialResult dialPath(const OutboundPath& path, const Target& target) {
  bool viaProxy = path.kind == PathKind::Socks5 || path.kind == PathKind::HttpConnect;
  // Through a proxy the TCP connection goes to the node, and the target is named only inside the
  // handshake. A dial error therefore shows the node's address.
  const std::string& host = viaProxy ? path.server : target.host;
  int port = viaProxy ? path.port : target.port;
  SocketResult connected = connectTcp(host, port, kConnectTimeoutMs);
  if (connected.socket == kNoSocket) {
    DialResult result;
    result.error = "dial tcp " + hostPort(host, port) + ": " + connected.error;
    // The only hint of a refusal at this stage is the wording of the error text.
    result.refused = connected.error.find("refused") != std::string::npos;
    return result;
  }
  if (!viaProxy) {
    DialResult result;
    result.socket = connected.socket;
    return result;
  }
  setReceiveTimeout(connected.socket, kHandshakeTimeoutMs);
  DialResult result = path.kind == PathKind::Socks5 ? socksHandshake(connected.socket, path, target)
                                                    : httpHandshake(connected.socket, path, target);
  // A failed handshake has already closed its socket. On success the handshake limit must go, or
  // an idle tunnel would be cut off by it.
  if (result.socket != kNoSocket) setReceiveTimeout(result.socket, 0);
  return result;
}

}  // namespace nimbo::standin
