// Runs the real nimbo_standin_core as a child process (QProcess) and talks to its proxy port
// over real loopback sockets: a small HTTP origin server, and HTTP CONNECT / plain HTTP /
// SOCKS5 clients written against the socket API so every byte on the wire is visible.
#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace nimbo::standin_test {

using Json = nlohmann::ordered_json;
using Env = std::map<QString, QString>;

// The variable's name starts with a prefix that coreEnvironment() strips, so the child does not
// inherit it. When it is unset this is an empty string, and no core can start.
inline QString corePath() { return qEnvironmentVariable("NIMBO_STANDIN_CORE"); }

class TempDir {
 public:
  TempDir() {
    // mkdtemp fills in the X characters in place, so the pattern has to be a writable string, and
    // after the call it holds the name of the folder that was created.
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbo-standin-XXXXXX");
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    // With an error code, a failed removal is not thrown as a filesystem error out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }

  // Replaces a file of the same name and returns its full path, ready to pass as a core argument.
  // The stream is closed by the time the caller has the path, so the bytes can be read from there
  // at once.
  std::string write(const std::string& name, const std::string& bytes) const {
    std::ofstream out(file(name), std::ios::binary);
    out << bytes;
    return file(name);
  }
  std::string writeJson(const std::string& name, const Json& value) const {
    return write(name, value.dump(2));
  }
  // A file that is missing or cannot be opened reads as an empty string, the same as an empty
  // file.
  std::string read(const std::string& name) const {
    std::ifstream in(file(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  std::filesystem::path path_;
};

// A loopback port that was free a moment ago.
inline int freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // The bind asked for port 0, which lets the kernel choose; getsockname then puts the chosen port
  // into `address`.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The inherited environment without any stand-in or deprecation switch, plus `extra`.
inline QProcessEnvironment coreEnvironment(const Env& extra) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // keys() returns a separate list, so removing entries inside the loop does not disturb the
  // iteration.
  for (const QString& key : env.keys()) {
    if (key.startsWith(QLatin1String("NIMBO_STANDIN_")) ||
        key.startsWith(QLatin1String("ENABLE_DEPRECATED_"))) {
      env.remove(key);
    }
  }
  // Added after the stripping, so a test can set a switch with one of the stripped prefixes
  // itself, and its value wins over an inherited one.
  for (const auto& [key, value] : extra) env.insert(key, value);
  return env;
}

// Look at `finished` first: when it is false the core was killed at the time limit or never ran,
// and the exit code says nothing about its own behaviour.
struct CoreResult {
  int exitCode = -1;
  bool normalExit = false;
  bool finished = false;
  std::string out;
  std::string err;
};

// Runs the stand-in to its end (at most `timeoutMs`).
inline CoreResult runCore(const QStringList& args, const Env& env = {},
                          const std::string& workingDir = {}, int timeoutMs = 20000) {
  QProcess process;
  process.setProcessEnvironment(coreEnvironment(env));
  if (!workingDir.empty()) process.setWorkingDirectory(QString::fromStdString(workingDir));
  process.start(corePath(), args);
  CoreResult result;
  result.finished = process.waitForFinished(timeoutMs);
  if (!result.finished) {
    process.kill();
    // Waiting again after the kill reaps the child, so the status and output read below are final.
    process.waitForFinished(5000);
  }
  result.normalExit = process.exitStatus() == QProcess::NormalExit;
  result.exitCode = process.exitCode();
  result.out = process.readAllStandardOutput().toStdString();
  result.err = process.readAllStandardError().toStdString();
  return result;
}

// A stand-in that keeps running (`run`) until the test stops it.
class RunningCore {
 public:
  // A failed start is not reported here; running() is then false and waitForLog() gives up without
  // waiting out its time limit.
  RunningCore(const QStringList& args, const Env& env = {}) {
    process_.setProcessEnvironment(coreEnvironment(env));
    // waitForReadyRead() watches the current read channel, so without this waitForLog() would wake
    // for stdout instead of stderr.
    process_.setReadChannel(QProcess::StandardError);
    process_.start(corePath(), args);
    process_.waitForStarted(5000);
  }
  ~RunningCore() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }

  // Waits until stderr holds `needle`; false when the process ended or time ran out first.
  bool waitForLog(const std::string& needle, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    // Searches all text since the start, so a line printed before the call matches at once and one
    // split over two reads is still found. The text is checked before the process state, so the
    // last words of a core that has just exited still count.
    while (log().find(needle) == std::string::npos) {
      if (process_.state() == QProcess::NotRunning || timer.elapsed() > timeoutMs) return false;
      process_.waitForReadyRead(100);
    }
    return true;
  }
  bool waitUntilStarted() { return waitForLog("sing-box started"); }

  // Reading empties the QProcess buffer, so the text is gathered in `log_`. Stderr read directly
  // through process() would be missing from here.
  std::string log() {
    log_ += process_.readAllStandardError().toStdString();
    return log_;
  }
  bool running() const { return process_.state() != QProcess::NotRunning; }

  // SIGTERM, then waits up to `timeoutMs`; the exit code, or -1 when it did not end normally.
  int terminate(int timeoutMs = 10000) {
    process_.terminate();
    if (!process_.waitForFinished(timeoutMs)) return -1;
    log();
    return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
  }
  // SIGKILL; true when the process then ended.
  bool kill() {
    process_.kill();
    return process_.waitForFinished(5000);
  }
  QProcess& process() { return process_; }

 private:
  QProcess process_;
  std::string log_;
};

// The caller owns the returned descriptor and must close it; -1 means the connection failed and
// nothing is left open.
inline int connectLoopback(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline bool sendText(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    // send may take just part of the text, so the loop continues from `done`. MSG_NOSIGNAL turns a
    // write to a closed connection into an error return; otherwise SIGPIPE could end the test
    // program.
    ssize_t sent = ::send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    done += static_cast<std::size_t>(sent);
  }
  return true;
}

// Reads until `size` bytes arrived, the peer closed, or `timeoutMs` passed without data.
inline std::string receive(int fd, std::size_t size, int timeoutMs = 5000) {
  std::string data;
  char buffer[4096];
  while (data.size() < size) {
    pollfd waiting{fd, POLLIN, 0};
    // The time limit starts afresh with each chunk, so a slow but steady peer can take longer than
    // `timeoutMs` in total.
    if (::poll(&waiting, 1, timeoutMs) <= 0) break;
    // Never asks for more than is still wanted, so later bytes stay in the socket for the next
    // call. viaSocks5() relies on this to separate the handshake replies.
    ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, size - data.size()), 0);
    if (got <= 0) break;
    data.append(buffer, static_cast<std::size_t>(got));
  }
  return data;
}

inline std::string receiveAll(int fd, int timeoutMs = 5000) {
  // The largest size_t stands for no size limit, so reading ends when the peer closes or falls
  // silent. On a connection kept open, that costs the full `timeoutMs`.
  return receive(fd, static_cast<std::size_t>(-1), timeoutMs);
}

// Reads an HTTP response head (through the blank line).
inline std::string receiveHead(int fd, int timeoutMs = 5000) {
  std::string head;
  while (head.find("\r\n\r\n") == std::string::npos) {
    // One byte at a time, so nothing after the blank line is consumed; after a CONNECT those bytes
    // already belong to the tunnel.
    std::string byte = receive(fd, 1, timeoutMs);
    if (byte.empty()) break;
    head += byte;
  }
  return head;
}

// An HTTP origin on 127.0.0.1 that answers every request with "seen <request line>" and keeps
// the request heads it received.
class LoopbackHttpServer {
 public:
  LoopbackHttpServer() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 256);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, when the socket is listening and the port is known, so clients can connect as
    // soon as the constructor returns.
    thread_ = std::thread([this] { acceptLoop(); });
  }
  ~LoopbackHttpServer() {
    // The flag must be set before the join or the loop would not end, and the listener is closed
    // after it so that the thread never polls a closed descriptor.
    stopping_ = true;
    thread_.join();
    ::close(listener_);
  }

  int port() const { return port_; }
  std::vector<std::string> heads() const {
    std::lock_guard guard(mutex_);
    return heads_;
  }

 private:
  void acceptLoop() {
    while (!stopping_) {
      pollfd waiting{listener_, POLLIN, 0};
      // The short limit lets the loop notice `stopping_` within about 100 ms when no client comes.
      if (::poll(&waiting, 1, 100) <= 0) continue;
      int client = ::accept(listener_, nullptr, nullptr);
      if (client < 0) continue;
      // Clients are served one after another on this thread, so one that sends an incomplete
      // request holds up the others until it has been silent for five seconds.
      std::string head = receiveHead(client, 5000);
      {
        std::lock_guard guard(mutex_);
        // Stored before the answer is sent, so a test that has received its response will find the
        // request in heads().
        heads_.push_back(head);
      }
      // For "GET /a HTTP/1.1" the body is "seen GET /a HTTP/1.1" and a newline, giving a
      // Content-Length of 21.
      std::string body = "seen " + head.substr(0, head.find("\r\n")) + "\n";
      sendText(client, "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
      ::close(client);
    }
  }

  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::vector<std::string> heads_;
  std::thread thread_;
};

// What a client saw from the proxy (`proxyReply`: the CONNECT answer or the SOCKS5 reply
// bytes) and then from the origin.
struct ProxiedReply {
  std::string proxyReply;
  std::string response;
};

inline std::string httpGet(const std::string& host, int port, const std::string& path) {
  return "GET " + path + " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
         "\r\nConnection: close\r\n\r\n";
}

inline ProxiedReply viaConnect(int proxyPort, const std::string& host, int port,
                               const std::string& path, const std::string& extraHeaders = {}) {
  ProxiedReply reply;
  int fd = connectLoopback(proxyPort);
  if (fd < 0) return reply;
  std::string authority = host + ":" + std::to_string(port);
  // `extraHeaders` is inserted as it stands before the blank line, so each header in it must end
  // with its own CRLF.
  sendText(fd, "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n" + extraHeaders +
                   "\r\n");
  reply.proxyReply = receiveHead(fd);
  // rfind with position 0 is a prefix test. After any other answer no request is sent, and the
  // refusal stays in `proxyReply`.
  if (reply.proxyReply.rfind("HTTP/1.1 200", 0) == 0) {
    sendText(fd, httpGet(host, port, path));
    reply.response = receiveAll(fd);
  }
  ::close(fd);
  return reply;
}

inline ProxiedReply viaPlainHttp(int proxyPort, const std::string& host, int port,
                                 const std::string& path) {
  ProxiedReply reply;
  int fd = connectLoopback(proxyPort);
  if (fd < 0) return reply;
  sendText(fd, "GET http://" + host + ":" + std::to_string(port) + path +
                   " HTTP/1.1\r\nHost: " + host + ":" + std::to_string(port) +
                   "\r\nProxy-Connection: keep-alive\r\nUser-Agent: standin-test\r\n\r\n");
  reply.response = receiveAll(fd);
  // Without a tunnel there is a single response, so `proxyReply` is just its status line and
  // `response` still holds the whole text.
  reply.proxyReply = reply.response.substr(0, reply.response.find("\r\n"));
  ::close(fd);
  return reply;
}

// SOCKS5 CONNECT by IPv4 address when `host` is one, by name otherwise.
inline ProxiedReply viaSocks5(int proxyPort, const std::string& host, int port,
                              const std::string& path, const std::string& user = {},
                              const std::string& password = {}) {
  ProxiedReply reply;
  int fd = connectLoopback(proxyPort);
  if (fd < 0) return reply;
  bool login = !user.empty();
  // The explicit length keeps the zero byte, which would otherwise end the literal early. Just one
  // method is offered, 2 for a login or 0 for none, so the proxy must accept that one or refuse.
  sendText(fd, login ? std::string("\x05\x01\x02", 3) : std::string("\x05\x01\x00", 3));
  std::string method = receive(fd, 2);
  if (method.size() != 2 || method[1] != (login ? '\x02' : '\x00')) {
    reply.proxyReply = method;
    ::close(fd);
    return reply;
  }
  if (login) {
    // Each length is a single byte, so the user name and password can be at most 255 bytes long.
    sendText(fd, std::string("\x01", 1) + static_cast<char>(user.size()) + user +
                     static_cast<char>(password.size()) + password);
    std::string status = receive(fd, 2);
    if (status != std::string("\x01\x00", 2)) {
      reply.proxyReply = status;
      ::close(fd);
      return reply;
    }
  }
  std::string request("\x05\x01\x00", 3);
  in_addr v4{};
  if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) {
    request += '\x01';
    // inet_pton already stores the address in network byte order, so its four bytes are copied
    // unchanged.
    request.append(reinterpret_cast<const char*>(&v4), 4);
  } else {
    // The name is sent unresolved behind a one-byte length, leaving the lookup to the proxy; it
    // can be at most 255 bytes long.
    request += '\x03';
    request += static_cast<char>(host.size());
    request += host;
  }
  // High byte first: port 7897 is 0x1ED9 and goes out as 0x1E, 0xD9.
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  sendText(fd, request);
  // Ten bytes make up a reply with an IPv4 bound address: four of header, four of address and two
  // of port. The second byte is the result, with 0 for success.
  reply.proxyReply = receive(fd, 10);
  if (reply.proxyReply.size() == 10 && reply.proxyReply[1] == 0) {
    sendText(fd, httpGet(host, port, path));
    reply.response = receiveAll(fd);
  }
  ::close(fd);
  return reply;
}

}  // namespace nimbo::standin_test
