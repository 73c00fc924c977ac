// Real proxy servers behind the node catalogue. With a real core program, every reachable node
// handed out in a configuration is served by one inbound of a `sing-box` server process on the
// loopback port the configuration names: the same protocol, credentials and TLS settings as the
// node's outbound, with the testbed's node certificate (*.nodes.nimbo.example) where TLS is used
// and a REALITY key pair of this process for vless. Each node's inbound leaves through its own
// loopback source address (127.0.0.11, 127.0.0.12, ...), so the HTTP target below sees which node
// a request came through; a request that went around every node arrives from 127.0.0.1.
//
// The server resolves the target names (kTargetNames) to 127.0.0.1 itself, so a request for
// "http://origin.example.org:PORT/" through a node reaches the target without a resolver.
#pragma once

#include "support.h"

#include <sys/types.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace nimbo::testbed {

class NodeListeners;

// Names the node server resolves to 127.0.0.1.
inline constexpr const char* kTargetNames[] = {"origin.example.org", "direct.example.org",
                                               "blocked.example.org", "other.example.org"};

struct RealNodeOptions {
  std::string corePath;  // the real core program
  std::string workDir;   // the server's configuration and log go here
  std::string certFile;  // node certificate and key (PEM)
  std::string keyFile;
  std::string caFile;     // the CA that signed it; handed to the clients' outbounds
  int handshakePort = 0;  // a loopback TLS 1.3 server for REALITY handshakes
};

class RealNodes {
 public:
  // Throws std::runtime_error when the core cannot make a key pair or the files are unreadable.
  RealNodes(RealNodeOptions options, NodeListeners& listeners);
  ~RealNodes();
  RealNodes(const RealNodes&) = delete;
  RealNodes& operator=(const RealNodes&) = delete;

  // The node's outbound as the client gets it: port, trusted CA and REALITY key filled in. The
  // first request for a node adds its inbound and restarts the server. Throws std::runtime_error
  // when the server does not come up.
  Json serve(const Json& node);

  // {"target_port", "target_names", "nodes": [{"tag", "type", "port", "address", "index"}],
  //  "requests": [{"from", "host", "path"}], "log": the server's last output}
  Json describe() const;
  // Forgets the target's requests.
  void clearRequests();

  void stop();

 private:
  struct Served {
    std::string tag;
    std::string type;
    int port = 0;
    std::string address;
    std::size_t index = 0;  // in the order the nodes were first served
    Json inbound;
  };

  Json inboundFor(const Json& outbound, const std::string& inboundTag, int port) const;
  void restartServer();
  void stopServer();
  std::string serverLog() const;

  RealNodeOptions options_;
  NodeListeners& listeners_;
  std::vector<std::string> caLines_;
  std::string realityPrivateKey_;
  std::string realityPublicKey_;
  std::string realityShortId_;

  mutable std::mutex mutex_;
  std::map<std::string, Served> served_;  // by the node's stored outbound
  pid_t server_ = -1;

  class Target;
  std::unique_ptr<Target> target_;
};

}  // namespace nimbo::testbed
