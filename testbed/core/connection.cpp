// One client connection of a mixed/http/socks inbound: the SOCKS5 or HTTP handshake (CONNECT or
// an absolute-URI request), the route decision, the outbound connection, then a byte relay in
// both directions. Anything a client sends that does not fit ends its own connection only.
#include "core_log.h"
#include "proxy_server.h"
#include "upstream.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>

namespace nimbo::standin {

namespace {

// Limits each receive of the handshake separately. serveRequest lifts it before the relay, which
// has its own idle limit.
constexpr int kHandshakeTimeoutMs = 15000;
// Checked before each further read, so a head may run over this by up to one 4096-byte chunk.
constexpr std::size_t kMaxRequestHead = 64 * 1024;
constexpr int kIdleLimitMs = 300000;
constexpr std::size_t kRelayBuffer = 32 * 1024;

using Clock = std::chrono::steady_clock;

// "[1234567890 12ms] ", the core's connection tag: an id and the time since the connection began.
class ConnectionLog {
 public:
  explicit ConnectionLog(const InboundSpec& inbound) : inbound_(inbound), started_(Clock::now()) {
    // One counter serves all connections and gets its random start on first use. Unsigned
    // wrap-around is harmless: 4294960000 + 7919 continues at 623. The modulo keeps ids within ten
    // digits.
    static std::atomic<std::uint32_t> next{std::random_device{}()};
    id_ = next.fetch_add(7919) % 4000000000u;
  }

  void inbound(LogLevel level, const std::string& text) const {
    serviceLog(level, prefix() + "inbound/" + inbound_.type + "[" + inbound_.tag + "]: " + text);
  }
  void outbound(LogLevel level, const OutboundPath& path, const std::string& text) const {
    serviceLog(level, prefix() + "outbound/" + path.type + "[" + path.tag + "]: " + text);
  }

 private:
  std::string prefix() const {
    auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_).count();
    return "[" + std::to_string(id_) + " " + std::to_string(elapsed) + "ms] ";
  }

  // Held by reference, so the inbound must outlive this log.
  const InboundSpec& inbound_;
  Clock::time_point started_;
  std::uint32_t id_ = 0;
};

// Buffered reads from the client during the handshake.
class ClientReader {
 public:
  explicit ClientReader(SocketHandle socket) : socket_(socket) {}

  // Makes sure at least `size` unread bytes are buffered.
  bool need(std::size_t size) {
    // A receive may bring more than was asked for. The surplus stays buffered for the next step of
    // the handshake, and finally for rest().
    char chunk[4096];
    while (buffer_.size() - offset_ < size) {
      long received = receiveBytes(socket_, chunk, sizeof chunk);
      if (received <= 0) return false;
      buffer_.append(chunk, static_cast<std::size_t>(received));
    }
    return true;
  }
  // Peeks without consuming; `at` counts from the first unread byte. There is no bounds check, so
  // need() must have succeeded for at + 1 bytes.
  unsigned char byte(std::size_t at) const {
    return static_cast<unsigned char>(buffer_[offset_ + at]);
  }
  // Call need(size) first: offset_ moves by the full size even if fewer bytes are buffered, and
  // once past the end the unsigned subtraction in need() would wrap.
  std::string take(std::size_t size) {
    std::string taken = buffer_.substr(offset_, size);
    offset_ += size;
    return taken;
  }
  // Reads until an empty line ends a request head; false when it never comes.
  bool readHead(std::string& head) {
    std::size_t end;
    // Searching again from offset_ finds an end marker that was split between two receives.
    while ((end = buffer_.find("\r\n\r\n", offset_)) == std::string::npos) {
      if (buffer_.size() - offset_ > kMaxRequestHead) return false;
      // Asking for one byte more than is buffered forces at least one new receive.
      if (!need(buffer_.size() - offset_ + 1)) return false;
    }
    // `end` is an index into the whole buffer, so offset_ is subtracted; the 4 keeps the empty
    // line in the head.
    head = take(end + 4 - offset_);
    return true;
  }
  std::string rest() { return take(buffer_.size() - offset_); }

 private:
  SocketHandle socket_;
  std::string buffer_;
  std::size_t offset_ = 0;
};

// Filled by httpRequest or socksRequest and read by serveRequest. forwardHead stays empty for a
// tunnel.
struct Request {
  bool tunnel = false;  // CONNECT, or SOCKS5
  Target target;
  std::string forwardHead;  // plain HTTP: the head to send on, in origin form
};

std::string lowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// Blank text returns early because substr would throw when given npos as its start.
std::string trim(const std::string& text) {
  std::size_t begin = text.find_first_not_of(" \t");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t") - begin + 1);
}

// "host:port" or "[v6]:port" into a target; `defaultPort` when the port is left out.
bool parseAuthority(const std::string& authority, int defaultPort, Target& target) {
  std::string host = authority;
  std::string port;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:8080" has its bracket
  // at 4, giving host "::1" and port "8080".
  if (!host.empty() && host.front() == '[') {
    std::size_t close = host.find(']');
    if (close == std::string::npos) return false;
    port = host.substr(close + 1);
    host = host.substr(1, close - 1);
    if (!port.empty() && port.front() != ':') return false;
    if (!port.empty()) port.erase(0, 1);
  } else if (std::size_t colon = host.rfind(':'); colon != std::string::npos) {
    port = host.substr(colon + 1);
    host = host.substr(0, colon);
  }
  // Refusing '@' also turns away URIs that carry user information before the host.
  if (host.empty() || host.find_first_of(" /\\@") != std::string::npos) return false;
  int value = defaultPort;
  if (!port.empty()) {
    // At most five digits get through, so stoi cannot throw or overflow; 99999 is left to the
    // range check below.
    if (port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
    value = std::stoi(port);
  }
  if (value <= 0 || value > 65535) return false;
  // Written only after every check has passed, so a failed parse leaves the target as it was.
  target.host = host;
  target.port = value;
  return true;
}

// Compares in full whatever the contents, so the time taken does not hint at partial matches.
bool sameText(const std::string& a, const std::string& b) {
  // A length mismatch sets a bit that the loop can never clear, so "ab" and "abc" differ although
  // their common part is equal.
  unsigned char difference = a.size() == b.size() ? 0 : 1;
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

// Walks the whole list even after a match. An empty list matches nobody, so callers must skip the
// check when the inbound has no users.
bool authorized(const InboundSpec& inbound, const std::string& username,
                const std::string& password) {
  bool match = false;
  for (const auto& [user, secret] : inbound.users) {
    bool same = sameText(user, username);
    // sameText stands first so that it runs even when the user name was wrong; the other way
    // round, && would skip it.
    same = sameText(secret, password) && same;
    match = match || same;
  }
  return match;
}

// Encodes each configured pair and compares the encoded texts, so client input never has to be
// decoded. A missing header arrives as an empty string and fails the scheme test.
bool authorizedBasic(const InboundSpec& inbound, const std::string& authorization) {
  if (lowerAscii(authorization.substr(0, 6)) != "basic ") return false;
  std::string presented = trim(authorization.substr(6));
  bool match = false;
  for (const auto& [user, secret] : inbound.users) {
    match = sameText(base64Encode(user + ":" + secret), presented) || match;
  }
  return match;
}

// Each line in `extra` must bring its own line break. The send result is ignored because callers
// give up the connection next.
void replyHttp(SocketHandle client, const std::string& status, const std::string& extra = {}) {
  sendAll(client,
          "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: 0\r\nConnection: close\r\n\r\n");
}

// Parses an HTTP proxy request head; on a refusal the client has already been answered.
bool httpRequest(SocketHandle client, const InboundSpec& inbound, const std::string& head,
                 Request& request) {
  std::size_t lineEnd = head.find("\r\n");
  std::string line = head.substr(0, lineEnd);
  std::size_t first = line.find(' ');
  // Passing npos on lets the single test below catch both a missing first and a missing second
  // space.
  std::size_t second = first == std::string::npos ? first : line.find(' ', first + 1);
  if (second == std::string::npos) {
    replyHttp(client, "400 Bad Request");
    return false;
  }
  std::string method = line.substr(0, first);
  std::string uri = line.substr(first + 1, second - first - 1);
  std::string version = line.substr(second + 1);
  std::string headers;
  std::string authorization;
  bool hasHost = false;
  for (std::size_t at = lineEnd + 2; at < head.size();) {
    std::size_t end = head.find("\r\n", at);
    if (end == std::string::npos) break;
    std::string field = head.substr(at, end - at);
    // Moved on before the field is examined, so the `continue` below cannot loop on the same line.
    at = end + 2;
    if (field.empty()) break;
    std::size_t colon = field.find(':');
    std::string name = lowerAscii(field.substr(0, colon));
    if (name == "proxy-authorization") authorization = trim(field.substr(colon + 1));
    if (name == "host") hasHost = true;
    // These fields concern the hop between client and proxy. Dropping them keeps the proxy
    // password from the destination and leaves room for the single Connection field added below.
    if (name == "proxy-authorization" || name == "proxy-connection" || name == "connection" ||
        name == "keep-alive") {
      continue;
    }
    headers += field + "\r\n";
  }
  // Stands before the CONNECT branch so that tunnels and plain requests both need a login.
  if (!inbound.users.empty()) {
    if (!authorizedBasic(inbound, authorization)) {
      replyHttp(client, "407 Proxy Authentication Required",
                "Proxy-Authenticate: Basic realm=\"sing-box\"\r\n");
      return false;
    }
  }
  if (method == "CONNECT") {
    request.tunnel = true;
    if (!parseAuthority(uri, 443, request.target)) {
      replyHttp(client, "400 Bad Request");
      return false;
    }
    return true;
  }
  // Only absolute http URIs can be forwarded; "/index.html" or an https URI outside CONNECT gets a
  // 400.
  if (lowerAscii(uri.substr(0, 7)) != "http://") {
    replyHttp(client, "400 Bad Request");
    return false;
  }
  std::size_t pathStart = uri.find_first_of("/?", 7);
  std::string authority =
      uri.substr(7, pathStart == std::string::npos ? std::string::npos : pathStart - 7);
  std::string path = pathStart == std::string::npos ? "/" : uri.substr(pathStart);
  if (!path.empty() && path.front() == '?') path.insert(0, "/");
  if (!parseAuthority(authority, 80, request.target)) {
    replyHttp(client, "400 Bad Request");
    return false;
  }
  request.forwardHead = method + " " + path + " " + version + "\r\n";
  if (!hasHost) request.forwardHead += "Host: " + authority + "\r\n";
  // Only this first head is rewritten and later client bytes are relayed unparsed, so the server
  // is asked to close after one response.
  request.forwardHead += headers + "Connection: close\r\n\r\n";
  return true;
}

// Sends ten bytes: version 5, the status, a reserved zero, address type 1, then a zero IPv4
// address and port. The explicit lengths are needed because the literals contain zero bytes.
void replySocks(SocketHandle client, unsigned char status) {
  sendAll(client, std::string("\x05", 1) + static_cast<char>(status) +
                      std::string("\x00\x01\x00\x00\x00\x00\x00\x00", 8));
}

// Takes the greeting, an optional login and the request in turn, calling need() before it touches
// the bytes. Success is not answered here: serveRequest does that once the outbound connection is
// known to work.
bool socksRequest(SocketHandle client, const InboundSpec& inbound, ClientReader& reader,
                  Request& request) {
  if (!reader.need(2)) return false;
  std::size_t methods = reader.byte(1);
  if (!reader.need(2 + methods)) return false;
  std::string offered = reader.take(2 + methods).substr(2);
  // Method 0 means no authentication and 2 means user name and password. With users configured, a
  // client that offers only 0 is turned away with 0xff.
  char wanted = inbound.users.empty() ? '\x00' : '\x02';
  if (offered.find(wanted) == std::string::npos) {
    sendAll(client, std::string("\x05\xff", 2));
    return false;
  }
  sendAll(client, std::string("\x05", 1) + wanted);
  if (wanted == '\x02') {
    if (!reader.need(2)) return false;
    // Login layout: version, name length, name, password length, password. For "bob" and "key" the
    // second length is at index 5, the password starts at 6 and the total is 9.
    std::size_t userSize = reader.byte(1);
    if (!reader.need(2 + userSize + 1)) return false;
    std::size_t passwordSize = reader.byte(2 + userSize);
    if (!reader.need(3 + userSize + passwordSize)) return false;
    std::string login = reader.take(3 + userSize + passwordSize);
    bool ok = authorized(inbound, login.substr(2, userSize), login.substr(3 + userSize));
    sendAll(client, std::string("\x01", 1) + (ok ? '\x00' : '\x01'));
    if (!ok) return false;
  }
  if (!reader.need(4) || reader.byte(0) != 5) return false;
  unsigned char command = reader.byte(1);
  unsigned char type = reader.byte(3);
  std::size_t addressSize = type == 1 ? 4 : type == 4 ? 16 : 0;
  if (type == 3) {
    if (!reader.need(5)) return false;
    // Counts the length byte too, so a domain never yields 0, which marks an unknown type below.
    addressSize = 1 + reader.byte(4);
  }
  // With an unknown type the address length is unknown as well, so the refusal (8) comes before
  // the rest is read.
  if (addressSize == 0) {
    replySocks(client, 0x08);
    return false;
  }
  if (!reader.need(4 + addressSize + 2)) return false;
  std::string fields = reader.take(4 + addressSize + 2);
  // Only CONNECT (1) is served; 7 tells the client that the command is not supported.
  if (command != 1) {
    replySocks(client, 0x07);
    return false;
  }
  const auto* raw = reinterpret_cast<const unsigned char*>(fields.data());
  if (type == 3) {
    request.target.host = fields.substr(5, addressSize - 1);
  } else if (type == 1) {
    request.target.host = std::to_string(raw[4]) + "." + std::to_string(raw[5]) + "." +
                          std::to_string(raw[6]) + "." + std::to_string(raw[7]);
  } else {
    // Eight groups of up to four hex digits and seven colons need 39 characters plus the
    // terminator. Zeros are not shortened: ::1 becomes "0:0:0:0:0:0:0:1".
    char text[48];
    std::snprintf(text, sizeof text, "%x:%x:%x:%x:%x:%x:%x:%x", raw[4] << 8 | raw[5],
                  raw[6] << 8 | raw[7], raw[8] << 8 | raw[9], raw[10] << 8 | raw[11],
                  raw[12] << 8 | raw[13], raw[14] << 8 | raw[15], raw[16] << 8 | raw[17],
                  raw[18] << 8 | raw[19]);
    request.target.host = text;
  }
  // The port arrives high byte first: 0x01 0xBB gives 1 * 256 + 187 = 443.
  request.target.port = raw[4 + addressSize] << 8 | raw[4 + addressSize + 1];
  request.tunnel = true;
  // Only a domain of length zero can leave the host empty here.
  return !request.target.host.empty();
}

// Copies bytes both ways until both sides finished, the connection idled too long or the
// core stops.
void relay(SocketHandle client, SocketHandle remote) {
  SocketHandle sockets[2] = {client, remote};
  // open[i] says that sockets[i] may still deliver bytes; the two directions end independently.
  bool open[2] = {true, true};
  // One buffer is enough for both directions, since each chunk is sent in full before the next
  // receive.
  std::string buffer(kRelayBuffer, '\0');
  auto lastActivity = Clock::now();
  while (open[0] || open[1]) {
    bool readable[2] = {false, false};
    SocketHandle waiting[2];
    std::size_t map[2];
    std::size_t count = 0;
    for (std::size_t i = 0; i < 2; ++i) {
      if (open[i]) {
        // `waiting` holds open sockets only, and map leads back to the original index. When just
        // the remote is open, slot 0 maps to 1.
        map[count] = i;
        waiting[count++] = sockets[i];
      }
    }
    int ready = waitReadable(waiting, readable, count, 500);
    if (ready < 0) return;
    if (ready == 0) {
      // The wait wakes at least every 500 ms, so an idle connection ends soon after the limit.
      // Traffic in either direction resets the clock.
      if (Clock::now() - lastActivity > std::chrono::milliseconds(kIdleLimitMs)) return;
      continue;
    }
    lastActivity = Clock::now();
    for (std::size_t k = 0; k < count; ++k) {
      if (!readable[k]) continue;
      std::size_t from = map[k];
      long received = receiveBytes(sockets[from], buffer.data(), buffer.size());
      if (received < 0) return;
      if (received == 0) {
        open[from] = false;
        // Passes the end of the stream on while the other direction keeps running, so a client
        // that has finished sending still gets its response.
        shutdownSending(sockets[1 - from]);
        continue;
      }
      if (!sendAll(sockets[1 - from],
                   std::string_view(buffer.data(), static_cast<std::size_t>(received)))) {
        return;
      }
    }
  }
}

// Runs handshake, route, dial, answer and relay in that order. It closes the outbound socket it
// opened but leaves the client socket to serveConnection.
void serveRequest(SocketHandle client, const InboundSpec& inbound, const Router& router,
                  ConnectionTracker& tracker, const ConnectionLog& log) {
  setReceiveTimeout(client, kHandshakeTimeoutMs);
  ClientReader reader(client);
  if (!reader.need(1)) return;
  // The first byte is only peeked at, so the chosen parser still sees it. 5 means SOCKS5; 4, the
  // older SOCKS version, is refused without a reply, and other values are tried as HTTP.
  bool socks = reader.byte(0) == 5;
  Request request;
  bool accepted = false;
  if (socks && inbound.type != "http") {
    accepted = socksRequest(client, inbound, reader, request);
  } else if (!socks && inbound.type != "socks" && reader.byte(0) != 4) {
    std::string head;
    accepted = reader.readHead(head) && httpRequest(client, inbound, head, request);
  }
  if (!accepted) {
    log.inbound(LogLevel::Debug, "rejected a malformed or unauthorised request");
    return;
  }
  std::string destination = hostPort(request.target.host, request.target.port);
  log.inbound(LogLevel::Info, "inbound connection to " + destination);

  OutboundPath path = router.route(request.target, inbound.tag);
  if (path.kind == PathKind::Block) {
    log.outbound(LogLevel::Info, path, "blocked connection to " + destination);
    if (socks) {
      replySocks(client, 0x02);
    } else {
      replyHttp(client, "403 Forbidden");
    }
    return;
  }
  std::string carried =
      path.substituted ? " (carried direct: the stand-in does not speak " + path.type + ")" : "";
  log.outbound(LogLevel::Info, path, "outbound connection to " + destination + carried);
  DialResult dialed = dialPath(path, request.target);
  if (dialed.socket == kNoSocket) {
    log.outbound(LogLevel::Error, path, "open outbound connection: " + dialed.error);
    if (socks) {
      // SOCKS status 5 is "connection refused", 4 is "host unreachable".
      replySocks(client, dialed.refused ? 0x05 : 0x04);
    } else {
      replyHttp(client, "502 Bad Gateway");
    }
    return;
  }
  tracker.add(dialed.socket);
  bool ok = true;
  // The client hears of success only after the dial, so failures above could still be reported. A
  // plain HTTP request gets no answer from the proxy itself: the response comes from the remote
  // end.
  if (socks) {
    replySocks(client, 0x00);
  } else if (request.tunnel) {
    ok = sendAll(client, "HTTP/1.1 200 Connection established\r\n\r\n");
  } else {
    ok = sendAll(dialed.socket, request.forwardHead);
  }
  // Bytes the client sent right behind its handshake, such as a request body, sit in the reader
  // where relay() would never see them. They must follow forwardHead and precede relayed data.
  std::string early = reader.rest();
  if (ok && !early.empty()) ok = sendAll(dialed.socket, early);
  // Sent after the success answer, so the client does not mistake these bytes for part of the
  // handshake.
  if (ok && !dialed.leftover.empty()) ok = sendAll(client, dialed.leftover);
  setReceiveTimeout(client, 0);
  if (ok) relay(client, dialed.socket);
  // Removed before closing, because the system may reuse the handle value for a new socket at
  // once.
  tracker.remove(dialed.socket);
  closeSocket(dialed.socket);
}

}  // namespace

// Takes over the client socket and closes it on return. The inbound, router and tracker are used
// by reference and must stay alive until then.
void serveConnection(SocketHandle client, const InboundSpec& inbound, const Router& router,
                     ConnectionTracker& tracker) {
  ConnectionLog log(inbound);
  log.inbound(LogLevel::Info, "inbound connection from " + peerName(client));
  try {
    serveRequest(client, inbound, router, tracker, log);
  } catch (const std::exception& error) {
    // A broken request must cost its own connection and nothing else.
    log.inbound(LogLevel::Error, std::string("process connection: ") + error.what());
  }
  tracker.remove(client);
  closeSocket(client);
}

}  // namespace nimbo::standin
