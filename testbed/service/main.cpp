// nimbo_testbed_service — a local stand-in for the subscription service.
//
//   nimbo_testbed_service --listen 127.0.0.1:PORT --data DIR
//                         [--tls-cert FILE --tls-key FILE] [--demo-account EMAIL:PASSWORD]
//
// PORT 0 picks a free port. Only loopback addresses (127.0.0.0/8, "localhost") are accepted.
// Without a certificate it speaks plain HTTP. When it is ready it prints exactly one line,
// "listening on https://127.0.0.1:<port>" (or http://), to stdout; everything else (request log,
// activation links) goes to stderr. SIGTERM or SIGINT stop it; the exit code is then 0.
// The state lives in DIR/state.json and survives restarts. --demo-account creates a verified,
// active account with devices and notifications unless that e-mail already exists.
//
// Service API (what the client calls): every endpoint under /v1/ that the client uses, bearer
// auth with the token from /v1/auth/login. Error replies are {"error": CODE} (bad requests add a
// "message"): 401 session_expired for a missing or unknown token, 404 not_found for an unknown
// path or id, 400 invalid_request for a body that is not a JSON object, has members of the
// wrong type or lacks required ones, or is larger than 1 MiB. A plan counts as "expired" once
// its expire_at has passed and as "traffic_exceeded" once traffic_used_gb reaches a non-zero
// traffic_limit_gb; a locked account is "locked" (login, device registration and the two
// configuration requests answer 403 locked). Device limit 0 means no limit.
//
// Control API (for tests; no auth; JSON bodies; replies are JSON, errors as above plus
// 404 unknown_account and 409 account_exists):
//
//   POST /testbed/accounts {"email", "password", "verified" = true, "locked" = false,
//        "referral_code", "state" = "active", "state_label", "state_reason", "expire_at",
//        "traffic_used_gb", "traffic_limit_gb", "device_limit" = 3, "nodes"}
//        -> {"email", "id", "referral_code", "token" (a signed-in auth token),
//            "verify_token" (unverified accounts only)}
//        An active account without "expire_at" runs 30 days, without "traffic_limit_gb" 100 GB.
//   POST /testbed/plan {"email", "state", "state_label", "state_reason", "expire_at" (text or
//        null), "traffic_used_gb", "traffic_limit_gb", "device_limit"} -> {}
//        Only the members given change; a new "state" without label/reason gets default texts;
//        "active" without "expire_at" on a plan that had run out gets 30 more days.
//   POST /testbed/device-limit {"email", "device_limit"} -> {}
//   POST /testbed/lock {"email", "locked" = true} -> {}
//   POST /testbed/notifications {"email", "title", "body", "level" = "info", "unread" = true,
//        "action_label", "action_url", "published_at" = now} -> {"id"}
//   POST /testbed/roll-token {"email"} -> {}   the next status reply carries a new "token";
//        the token that request used stops working.
//   POST /testbed/nodes {"email", "nodes": [{"tag", "type" = "shadowsocks" (also vmess, trojan,
//        vless, hysteria2, socks, http), "reachable" = true, "latency_min_ms",
//        "latency_max_ms", "region_label", "flag"}]} -> {}   replaces the account's nodes; an
//        empty list makes the configuration requests answer 403 no_active_nodes. A node with
//        an "outbound" object (with "server" and "server_port") is handed out as given.
//   POST /testbed/faults {"method" = "*", "path", "status", "body" | "body_base64", "repeat" = 1,
//        "content_type" = "application/json", "location", "stall_ms" = 0, "times" = 1} -> {}
//        The next "times" requests of METHOD PATH (a trailing "*" in the path matches a prefix)
//        first wait "stall_ms", then answer "status" with the body (repeated "repeat" times)
//        instead of the normal reply; without "status" they only wait. A text "body" is sent
//        in the charset named by the content type (e.g. "application/json; charset=gbk");
//        "body_base64" is sent byte for byte; "location" is sent as the Location header (a
//        redirect). /testbed/ paths never fail.
//   POST /testbed/faults/clear {} -> {}            GET /testbed/faults -> {"faults": [...]}
//   GET  /testbed/faults?wait_ms=N -> the same, answered once every fault is used up (at most
//        N ms, up to 60000)
//   GET  /testbed/outbox[?to=EMAIL] -> {"messages": [{"to", "kind" ("verification" or
//        "password_reset"), "link", "token", "sent_at"}]}
//   GET  /testbed/state -> the state document {"format", "accounts", "outbox"} plus
//        "listeners" [{"tag", "reachable", "port"}] and "faults".
//
// Node outbounds point at 127.0.0.1: reachable nodes at listeners of this process that accept
// and close connections, unreachable ones at ports that refuse them. With --real-core, reachable
// nodes are served by a real proxy server process instead (see real_nodes.h), and
//   GET  /testbed/real-nodes -> {"target_port", "target_names", "nodes": [{"tag", "type", "port",
//        "address", "index"}], "requests": [{"from", "host", "path"}], "log"}: the HTTP target on
//        127.0.0.1:target_port answers "hello from ADDRESS" and records where each request came
//        from (a node's "address", or 127.0.0.1 for a request that went around every node)
//   POST /testbed/real-nodes/clear {} -> {}   forgets the target's requests
// With --rule-sets DIR, GET /rules/NAME.srs serves the rule-set files of DIR.
#include "accounts.h"
#include "faults.h"
#include "node_listeners.h"
#include "routes.h"
#include "service_state.h"

#include <arpa/inet.h>
#include <pthread.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

using namespace nimbo::testbed;

struct Options {
  std::string host;
  int port = 0;
  std::string dataDir;
  std::string tlsCert;
  std::string tlsKey;
  std::string demoEmail;
  std::string demoPassword;
  std::string realCore;
  std::string nodeCert;
  std::string nodeKey;
  std::string nodeCa;
  std::string ruleSets;
};

constexpr const char* kUsage =
    "usage: nimbo_testbed_service --listen 127.0.0.1:PORT --data DIR\n"
    "                             [--tls-cert FILE --tls-key FILE]\n"
    "                             [--demo-account EMAIL:PASSWORD]\n"
    "                             [--real-core PATH --node-cert FILE --node-key FILE\n"
    "                              --node-ca FILE] [--rule-sets DIR]\n";

bool isLoopback(const std::string& host) {
  in_addr address{};
  if (inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
  return (ntohl(address.s_addr) >> 24) == 127;
}

// Fills `options` from the command line; returns an error text, empty on success.
std::string parseOptions(int argc, char** argv, Options& options) {
  std::string listen;
  for (int i = 1; i < argc; ++i) {
    std::string name = argv[i];
    if (name == "--help" || name == "-h") return "help";
    if (i + 1 >= argc) return name + " needs a value";
    std::string value = argv[++i];
    if (name == "--listen") {
      listen = value;
    } else if (name == "--data") {
      options.dataDir = value;
    } else if (name == "--tls-cert") {
      options.tlsCert = value;
    } else if (name == "--tls-key") {
      options.tlsKey = value;
    } else if (name == "--real-core") {
      options.realCore = value;
    } else if (name == "--node-cert") {
      options.nodeCert = value;
    } else if (name == "--node-key") {
      options.nodeKey = value;
    } else if (name == "--node-ca") {
      options.nodeCa = value;
    } else if (name == "--rule-sets") {
      options.ruleSets = value;
    } else if (name == "--demo-account") {
      auto colon = value.find(':');
      if (colon == std::string::npos || colon == 0 || colon + 1 == value.size()) {
        return "--demo-account needs EMAIL:PASSWORD";
      }
      options.demoEmail = value.substr(0, colon);
      options.demoPassword = value.substr(colon + 1);
    } else {
      return "unknown option " + name;
    }
  }
  if (!options.realCore.empty() &&
      (options.nodeCert.empty() || options.nodeKey.empty() || options.nodeCa.empty())) {
    return "--real-core needs --node-cert, --node-key and --node-ca";
  }
  if (listen.empty()) return "--listen is required";
  if (options.dataDir.empty()) return "--data is required";
  if (options.tlsCert.empty() != options.tlsKey.empty()) {
    return "--tls-cert and --tls-key go together";
  }
  auto colon = listen.rfind(':');
  if (colon == std::string::npos) return "--listen needs HOST:PORT";
  options.host = listen.substr(0, colon);
  if (options.host == "localhost") options.host = "127.0.0.1";
  if (!isLoopback(options.host)) {
    return "refusing to listen on " + listen.substr(0, colon) +
           ": only loopback addresses (127.0.0.0/8) are allowed";
  }
  std::string port = listen.substr(colon + 1);
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != port.npos ||
      std::stoi(port) > 65535) {
    return "bad port \"" + port + "\"";
  }
  options.port = std::stoi(port);
  return {};
}

int run(const Options& options) {
  ServiceState state(options.dataDir);
  try {
    state.load();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nimbo_testbed_service: %s\n", error.what());
    return 1;
  }

  bool tls = !options.tlsCert.empty();
  std::unique_ptr<httplib::Server> server;
  if (tls) {
    server = std::make_unique<httplib::SSLServer>(options.tlsCert.c_str(), options.tlsKey.c_str());
  } else {
    server = std::make_unique<httplib::Server>();
  }
  if (!server->is_valid()) {
    std::fprintf(stderr, "nimbo_testbed_service: cannot load the TLS certificate %s or key %s\n",
                 options.tlsCert.c_str(), options.tlsKey.c_str());
    return 1;
  }
  server->new_task_queue = [] { return new httplib::ThreadPool(32); };
  server->set_payload_max_length(1u << 20);
  server->set_read_timeout(std::chrono::seconds(10));

  int port = options.port;
  if (port == 0) {
    port = server->bind_to_any_port(options.host);
  } else if (!server->bind_to_port(options.host, port)) {
    port = -1;
  }
  if (port <= 0) {
    std::fprintf(stderr, "nimbo_testbed_service: cannot listen on %s:%d: %s\n",
                 options.host.c_str(), options.port, std::strerror(errno));
    return 1;
  }

  NodeListeners listeners;
  Faults faults;
  ServiceContext context{
      state, listeners, faults,
      std::string(tls ? "https://" : "http://") + options.host + ":" + std::to_string(port)};
  try {
    if (!options.demoEmail.empty()) {
      ensureDemoAccount(context, options.demoEmail, options.demoPassword);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "nimbo_testbed_service: demo account: %s\n", error.what());
    return 1;
  }

  std::unique_ptr<RealNodes> realNodes;
  if (!options.realCore.empty()) {
    if (!tls) {
      std::fprintf(stderr, "nimbo_testbed_service: --real-core needs --tls-cert and --tls-key\n");
      return 1;
    }
    try {
      // The service's own TLS 1.3 port stands in for the site a REALITY node borrows.
      realNodes = std::make_unique<RealNodes>(
          RealNodeOptions{options.realCore, options.dataDir, options.nodeCert, options.nodeKey,
                          options.nodeCa, port},
          listeners);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "nimbo_testbed_service: real nodes: %s\n", error.what());
      return 1;
    }
    context.realNodes = realNodes.get();
    std::fprintf(stderr, "[testbed] real nodes served by %s\n", options.realCore.c_str());
  }
  context.ruleSetDir = options.ruleSets;

  Router router(*server, faults);
  installServiceRoutes(router, context);
  installControlRoutes(router, context);
  router.finish();

  // SIGINT/SIGTERM are blocked in every thread and taken by this one, which stops the server.
  // stop() only works once the accept loop runs, so it is repeated until the loop has ended.
  // Idle keep-alive connections would hold the worker threads for seconds; when they do, the
  // state is left consistent (no write in progress, every change already on disk) and the
  // process exits without waiting for them.
  std::atomic<bool> served{false};
  std::thread signals([&] {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    int received = 0;
    sigwait(&set, &received);
    if (served) return;
    faults.stop();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!served) {
      server->stop();
      if (std::chrono::steady_clock::now() > deadline) {
        state.holdWrites();
        std::fprintf(stderr, "[testbed] stopped\n");
        std::fflush(stderr);
        std::_Exit(0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });

  std::printf("listening on %s\n", context.origin.c_str());
  std::fflush(stdout);
  std::fprintf(stderr, "[testbed] data in %s\n", state.file().c_str());

  bool clean = server->listen_after_bind();
  served = true;
  pthread_kill(signals.native_handle(), SIGTERM);  // wakes the signal thread if still waiting
  signals.join();
  listeners.stop();
  if (realNodes) realNodes->stop();
  std::fprintf(stderr, "[testbed] stopped\n");
  return clean ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  std::string error = parseOptions(argc, argv, options);
  if (error == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (!error.empty()) {
    std::fprintf(stderr, "nimbo_testbed_service: %s\n%s", error.c_str(), kUsage);
    return 2;
  }

  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);

  return run(options);
}
