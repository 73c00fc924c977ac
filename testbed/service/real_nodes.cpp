/*
 * Runs the core as a child process that plays the real servers of the nodes, next to a small HTTP
 * target that records who called. Serving a node derives a server inbound from its client
 * outbound, restarts the process with every node served so far, and returns the client outbound
 * completed with port and trust data. Each node leaves the server from its own loopback address,
 * so the target's record shows which node carried a request. One mutex guards the node table and
 * the process; the target has its own.
 */
#include "real_nodes.h"

#include "node_listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace nimbo::testbed {

namespace {

using namespace std::chrono_literals;

// The longest restartServer waits for the start message before it stops the process and throws.
constexpr auto kStartLimit = 15s;
// Upper bound in bytes, 16384, of the log text that describe() returns.
constexpr std::size_t kLogTail = 16 * 1024;

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Carriage returns and blank lines are dropped, so "A\r\n\r\nB\n" gives the two lines A and B. The
// result goes into the client's "certificate" list.
std::vector<std::string> pemLines(const std::string& pem) {
  std::vector<std::string> lines;
  std::istringstream in(pem);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// Runs argv and returns what it printed on stdout; throws when it cannot run or fails.
std::string capture(const std::vector<std::string>& argv) {
  int fds[2];
  // Close-on-exec keeps both pipe ends out of the child; the copy that dup2 makes on descriptor 1
  // does not inherit the flag and stays open as its stdout.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  // No PATH search takes place, so argv[0] must be a path. The error number is the return value,
  // not errno, which is why the message below is made from it.
  int failed = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  std::string output;
  if (failed == 0) {
    char buffer[4096];
    // The read ends only when no write end is left open, so the parent's own had to be closed
    // above. Reading before waitpid keeps a child with much output from blocking on a full pipe.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) output.append(buffer, n);
  }
  ::close(fds[0]);
  if (failed != 0) throw std::runtime_error(argv[0] + ": " + std::strerror(failed));
  int status = 0;
  ::waitpid(pid, &status, 0);
  // The message uses argv[1], so callers must pass at least one argument after the program.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(argv[0] + " " + argv[1] + " failed");
  }
  return output;
}

// With the label "PublicKey:", the line "PublicKey: abc" gives "abc". A missing label gives an
// empty string, which the constructor treats as an error. On a last line without a newline the
// length is huge and substr cuts it at the end of the text.
std::string valueAfter(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) return {};
  auto end = text.find('\n', at);
  return trim(text.substr(at + label.size(), end - at - label.size()));
}

// A free TCP port on 127.0.0.1: bound, read and released. The server binds it right after.
int freeLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("bind 127.0.0.1: " + reason);
  }
  ::close(fd);
  return ntohs(address.sin_port);
}

// The fallback is for an absent member only: one that is present but null comes back as null.
Json textOr(const Json& object, const char* key, Json fallback) {
  auto it = object.find(key);
  return it == object.end() ? fallback : *it;
}

}  // namespace

// The HTTP target: answers every request with the address it came from and records it.
class RealNodes::Target {
 public:
  // The port is bound here and only the serving runs in the thread, so port() is valid once the
  // constructor returns.
  Target() {
    server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
      {
        // Handlers run on the HTTP library's threads, while requests() and clear() are called from
        // others.
        std::lock_guard lock(mutex_);
        requests_.push_back(Json{{"from", request.remote_addr},
                                 {"host", request.get_header_value("Host")},
                                 {"path", request.path}});
      }
      response.set_content("hello from " + request.remote_addr + "\n", "text/plain");
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("the target cannot listen on 127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Target() { stop(); }

  void stop() {
    server_.stop();
    // The check lets the destructor call this again after an explicit stop.
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  Json requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    requests_ = Json::array();
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  Json requests_ = Json::array();
};

// Whatever the server will need is checked or made here, so bad options fail early. The server
// process itself starts with the first serve().
RealNodes::RealNodes(RealNodeOptions options, NodeListeners& listeners)
    : options_(std::move(options)), listeners_(listeners) {
  caLines_ = pemLines(readFile(options_.caFile));
  // The contents are thrown away; reading only proves that both files can be opened, since the
  // server process gets just their paths.
  readFile(options_.certFile);
  readFile(options_.keyFile);
  // One key pair and one short id are made per object, and all REALITY nodes share them.
  const std::string pair = capture({options_.corePath, "generate", "reality-keypair"});
  realityPrivateKey_ = valueAfter(pair, "PrivateKey:");
  realityPublicKey_ = valueAfter(pair, "PublicKey:");
  if (realityPrivateKey_.empty() || realityPublicKey_.empty()) {
    throw std::runtime_error(options_.corePath + " printed no REALITY key pair");
  }
  realityShortId_ = randomHex(4);
  target_ = std::make_unique<Target>();
}

RealNodes::~RealNodes() { stop(); }

// The lock makes this wait for a serve() in progress, so no server process is started while this
// one is being stopped.
void RealNodes::stop() {
  std::lock_guard lock(mutex_);
  stopServer();
  if (target_) target_->stop();
}

// Mirrors a client outbound as the matching server inbound: credentials are copied so both ends
// agree, while certificate paths and keys come from this object. An unknown type throws before
// serve() has stored anything.
Json RealNodes::inboundFor(const Json& outbound, const std::string& inboundTag, int port) const {
  const std::string type = outbound.value("type", "");
  Json inbound{{"type", type}, {"tag", inboundTag}, {"listen", "127.0.0.1"}, {"listen_port", port}};
  Json serverTls{
      {"enabled", true}, {"certificate_path", options_.certFile}, {"key_path", options_.keyFile}};
  const Json tls = textOr(outbound, "tls", Json::object());
  if (type == "shadowsocks") {
    inbound["method"] = outbound.at("method");
    inbound["password"] = outbound.at("password");
  } else if (type == "vmess") {
    inbound["users"] =
        Json::array({Json{{"name", "client"}, {"uuid", outbound.at("uuid")}, {"alterId", 0}}});
  } else if (type == "trojan") {
    inbound["users"] =
        Json::array({Json{{"name", "client"}, {"password", outbound.at("password")}}});
  } else if (type == "vless") {
    inbound["users"] = Json::array({Json{{"name", "client"},
                                         {"uuid", outbound.at("uuid")},
                                         {"flow", textOr(outbound, "flow", "")}}});
  } else if (type == "hysteria2") {
    inbound["users"] =
        Json::array({Json{{"name", "client"}, {"password", outbound.at("password")}}});
    if (outbound.contains("obfs")) inbound["obfs"] = outbound.at("obfs");
    // Both sides must share a protocol name in the handshake, so the client's list is reused, with
    // h3 when it has none.
    serverTls["alpn"] = textOr(tls, "alpn", Json::array({"h3"}));
  } else if (type == "socks" || type == "http") {
    inbound["users"] = Json::array({Json{{"username", textOr(outbound, "username", "")},
                                         {"password", textOr(outbound, "password", "")}}});
  } else {
    throw std::runtime_error("no real server for node type " + type);
  }
  // TLS is added only where the client uses it, so the generated shadowsocks, socks and http nodes
  // stay plain on both ends.
  if (tls.value("enabled", false)) {
    const Json reality = textOr(tls, "reality", Json::object());
    if (reality.value("enabled", false)) {
      // REALITY takes no certificate here: the handshake is borrowed from the local server on
      // handshakePort, and the private key belongs to the public key that serve() gives the
      // client.
      inbound["tls"] = Json{
          {"enabled", true},
          {"server_name", textOr(tls, "server_name", "")},
          {"reality", Json{{"enabled", true},
                           {"handshake",
                            Json{{"server", "127.0.0.1"}, {"server_port", options_.handshakePort}}},
                           {"private_key", realityPrivateKey_},
                           {"short_id", Json::array({realityShortId_})}}}};
    } else {
      inbound["tls"] = serverTls;
    }
  }
  if (outbound.contains("transport")) {
    Json transport = outbound.at("transport");
    // The headers, such as Host for WebSocket, describe the client's request, so the server gets
    // the rest of the transport without them.
    transport.erase("headers");
    inbound["transport"] = std::move(transport);
  }
  return inbound;
}

// The whole outbound text is the key. Asking again for the same node reuses its entry and port,
// while any changed member, such as a new password, makes a new one.
Json RealNodes::serve(const Json& node) {
  Json outbound = node.at("outbound");
  const std::string key = outbound.dump();
  const std::string type = outbound.value("type", "");

  // Held through a restart as well, so other callers of serve() and describe() wait until the
  // server is up or has failed.
  std::lock_guard lock(mutex_);
  auto it = served_.find(key);
  if (it == served_.end()) {
    Served entry;
    entry.tag = node.value("tag", "");
    entry.type = type;
    // QUIC listens on UDP; the TCP port of the same number answers the latency probe.
    entry.port =
        type == "hysteria2" ? listeners_.port("real-node " + key, true) : freeLoopbackPort();
    // Entries leave the table only when their own start fails, so its size is always the next
    // unused index.
    const std::size_t index = served_.size();
    if (index >= 200) throw std::runtime_error("too many real nodes");
    entry.address = "127.0.0." + std::to_string(11 + index);
    entry.index = index;
    entry.inbound = inboundFor(outbound, "node-" + std::to_string(index), entry.port);
    // The entry must be in the table first, because restartServer builds its configuration from
    // there. If the start fails it is taken out again, so a later call tries anew instead of
    // returning a port nobody serves.
    it = served_.emplace(key, std::move(entry)).first;
    try {
      restartServer();
    } catch (...) {
      served_.erase(it);
      throw;
    }
  }

  Json result;
  for (const auto& [name, value] : outbound.items()) {
    result[name] = value;
    if (name == "server") result["server_port"] = it->second.port;
  }
  // The client needs the server's trust data: the shared public key and short id for REALITY, or
  // else the CA certificate to check the server's certificate against.
  if (result.contains("tls") && result["tls"].value("enabled", false)) {
    Json& tls = result["tls"];
    if (tls.contains("reality")) {
      tls["reality"]["public_key"] = realityPublicKey_;
      tls["reality"]["short_id"] = realityShortId_;
    } else {
      tls["certificate"] = caLines_;
    }
  }
  return result;
}

// The caller must hold mutex_. The configuration is always rebuilt whole, and connections through
// nodes served earlier break when the old process ends.
void RealNodes::restartServer() {
  stopServer();

  Json inbounds = Json::array();
  Json outbounds = Json::array({Json{{"type", "direct"}, {"tag", "server-direct"}}});
  Json rules = Json::array();
  // Each inbound is tied to an outbound of its own by one rule: node-3 leaves through via-node-3,
  // which binds to 127.0.0.14.
  for (const auto& [key, entry] : served_) {
    const std::string via = "via-" + entry.inbound.at("tag").get<std::string>();
    inbounds.push_back(entry.inbound);
    outbounds.push_back(
        Json{{"type", "direct"}, {"tag", via}, {"inet4_bind_address", entry.address}});
    rules.push_back(Json{{"inbound", Json::array({entry.inbound.at("tag")})}, {"outbound", via}});
  }
  // The target names resolve to loopback inside the server, so requests for them reach the local
  // target without any outside DNS.
  Json hosts = Json::object();
  for (const char* name : kTargetNames) hosts[name] = "127.0.0.1";
  Json config{
      {"log", Json{{"level", "info"}, {"timestamp", true}}},
      {"dns", Json{{"servers", Json::array({Json{
                                   {"type", "hosts"}, {"tag", "hosts"}, {"predefined", hosts}}})}}},
      {"inbounds", inbounds},
      {"outbounds", outbounds},
      {"route", Json{{"rules", rules}, {"default_domain_resolver", "hosts"}}}};

  const std::string configPath = options_.workDir + "/node-server.json";
  const std::string logPath = options_.workDir + "/node-server.log";
  {
    std::ofstream out(configPath, std::ios::trunc);
    out << config.dump(2);
    if (!out) throw std::runtime_error("cannot write " + configPath);
  }
  // The log is appended to across restarts and still holds the start message of earlier runs. If
  // it has 5000 bytes now, the search below begins at 5000; without a file it begins at 0.
  std::size_t logStart = 0;
  {
    std::ifstream in(logPath, std::ios::binary | std::ios::ate);
    if (in) logStart = static_cast<std::size_t>(in.tellg());
  }

  // Built before the fork, because the child must not allocate memory.
  std::vector<std::string> argv{options_.corePath, "run", "--disable-color", "-c", configPath};
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log < 0) throw std::runtime_error("cannot open " + logPath);
  server_ = ::fork();
  if (server_ == 0) {
    // Only async-signal-safe calls here. The server ends with the service, even a killed one,
    // and gets the signals this process blocks for its own signal thread.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    // The copies made by dup2 stay open across exec, so the server keeps its input and log on 0 to
    // 2, and all higher descriptors are closed.
    const int input = ::open("/dev/null", O_RDONLY);
    ::dup2(input, 0);
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close_range(3, ~0U, 0);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(log);
  if (server_ < 0) {
    server_ = -1;
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }

  // Ready once it says so; a server that ends first failed (a port taken, a bad option).
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  for (;;) {
    std::string log = serverLog();
    if (log.size() > logStart && log.find("sing-box started", logStart) != std::string::npos) {
      return;
    }
    int status = 0;
    // This call also reaps the process. Its id may then be reused, so server_ is reset to keep
    // stopServer from signalling a stranger.
    if (::waitpid(server_, &status, WNOHANG) == server_) {
      server_ = -1;
      throw std::runtime_error("the node server ended: " + log.substr(logStart));
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stopServer();
      throw std::runtime_error("the node server did not start: " + log.substr(logStart));
    }
    std::this_thread::sleep_for(20ms);
  }
}

// Returns only once the process is gone, so its ports are free for the next start. The check
// matters because kill with 0 or -1 would signal a whole group or nearly every process.
void RealNodes::stopServer() {
  if (server_ <= 0) return;
  ::kill(server_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  int status = 0;
  // Zero means still running. After five seconds SIGKILL follows, and that wait may block because
  // the signal cannot be ignored.
  while (::waitpid(server_, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(server_, SIGKILL);
      ::waitpid(server_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  server_ = -1;
}

// Reads the whole file each time; a log that does not exist yet gives an empty string.
std::string RealNodes::serverLog() const {
  std::ifstream in(options_.workDir + "/node-server.log", std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The index tells the order in which nodes were first served, whatever the order of the list. The
// log text covers all runs, not just the current one.
Json RealNodes::describe() const {
  std::lock_guard lock(mutex_);
  Json nodes = Json::array();
  for (const auto& [key, entry] : served_) {
    nodes.push_back(Json{{"tag", entry.tag},
                         {"type", entry.type},
                         {"port", entry.port},
                         {"address", entry.address},
                         {"index", entry.index}});
  }
  Json names = Json::array();
  for (const char* name : kTargetNames) names.push_back(name);
  std::string log = serverLog();
  if (log.size() > kLogTail) {
    // Cut at the start of a character, so the tail stays valid UTF-8.
    std::size_t from = log.size() - kLogTail;
    while (from < log.size() && (static_cast<unsigned char>(log[from]) & 0xC0) == 0x80) ++from;
    log = log.substr(from);
  }
  return Json{{"target_port", target_ ? target_->port() : 0},
              {"target_names", names},
              {"nodes", nodes},
              {"requests", target_ ? target_->requests() : Json::array()},
              {"log", log}};
}

// Takes only the target's own lock, so it does not wait for a restart in progress.
void RealNodes::clearRequests() {
  if (target_) target_->clear();
}

}  // namespace nimbo::testbed
