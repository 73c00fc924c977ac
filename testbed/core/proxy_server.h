// The listening side of `run`: one listener per mixed/http/socks inbound, one thread per
// connection (at most kMaxConnections at a time), each connection handled by
// serveConnection().
#pragma once

#include "platform.h"
#include "router.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace nimbo::standin {

struct InboundSpec {
  std::string tag;
  std::string type;  // "mixed" (HTTP and SOCKS5), "http" or "socks"
  std::string listen;
  int port = 0;
  std::vector<std::pair<std::string, std::string>> users;  // empty: no authentication
};

// The sockets of live connections, so a stop can end them all and wait for their threads.
class ConnectionTracker {
 public:
  // False when the limit is reached; the caller then refuses the connection.
  bool enter(std::size_t limit);
  void leave();
  void add(SocketHandle socket);
  void remove(SocketHandle socket);
  // Shuts every registered socket down, then waits up to `timeoutMs` for all threads to leave.
  bool closeAll(int timeoutMs);

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  std::set<SocketHandle> sockets_;
  std::size_t active_ = 0;
};

// Handles one accepted client to the end: handshake, routing, relay. `client` must already be
// registered with the tracker; it is unregistered and closed at the end.
void serveConnection(SocketHandle client, const InboundSpec& inbound, const Router& router,
                     ConnectionTracker& tracker);

class ProxyServer {
 public:
  static constexpr std::size_t kMaxConnections = 256;

  ProxyServer(const Router& router, std::vector<InboundSpec> inbounds);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // Opens every listener. On failure returns the core's text, e.g. "start inbound/mixed[in]:
  // listen tcp 127.0.0.1:7897: bind: address already in use", and keeps nothing open.
  std::optional<std::string> open();
  // The port each inbound listens on, in the order given (useful with port 0).
  const std::vector<InboundSpec>& inbounds() const { return inbounds_; }
  // Accepts and serves until `keepRunning` returns false (asked several times a second).
  void serve(const std::function<bool()>& keepRunning);
  // Closes the listeners and every open connection; false when some connection thread had
  // not finished within two seconds (the caller must then not destroy what they use).
  bool close();

 private:
  const Router& router_;
  std::vector<InboundSpec> inbounds_;
  std::vector<SocketHandle> listeners_;
  ConnectionTracker tracker_;
};

}  // namespace nimbo::standin
