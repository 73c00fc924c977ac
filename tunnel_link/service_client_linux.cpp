/*
 * Sends one request over a Unix SOCK_SEQPACKET socket and reads one reply. The exchange sets its
 * timeouts before it connects, checks that the peer is root before any of the request goes out,
 * and marks itself delivered once the whole request is sent. Each failure returns early with its
 * error text, and the Socket destructor closes the descriptor on those paths too. The readiness
 * check uses the same connect helper and sends nothing.
 */
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

#include "tunnel_link/protocol.h"
#include "tunnel_link/service_client.h"
#include "tunnel_link/system_error.h"

namespace nimbo::tunnel {

namespace {

constexpr const char* kUnavailable = "Nimbo Windows tunnel service is unavailable.";

// A start may first wait up to 5 s for an earlier core to end and then 900 ms for the new one, and
// requests queue behind each other: the reply may take a while.
constexpr timeval kConnectTimeout{10, 0};

class Socket {
 public:
  // SOCK_SEQPACKET keeps message boundaries, so one send is one request and one recv is one reply,
  // with no framing needed.
  Socket() : fd_(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0)) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects; returns 0 or the errno of the failure.
int connect(const Socket& socket, const std::string& endpoint) {
  if (socket.fd() < 0) return errno;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for a terminating zero, which the zeroed address supplies; an empty
  // endpoint is refused with the same code.
  if (endpoint.empty() || endpoint.size() >= sizeof address.sun_path) return ENAMETOOLONG;
  std::memcpy(address.sun_path, endpoint.data(), endpoint.size());
  // The three-argument call finds the system's connect by argument-dependent lookup, because
  // sockaddr lives in the global namespace; the helper of the same name takes two arguments.
  if (connect(socket.fd(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return errno;
  }
  return 0;
}

}  // namespace

ServiceExchange exchangeWithService(const std::string& endpoint, std::string_view request,
                                    std::chrono::milliseconds replyWait) {
  ServiceExchange exchange;
  Socket socket;
  // A zero timeval would mean waiting without limit, so the wait is at least 1 ms. For example,
  // 1500 ms becomes 1 s and 500000 µs.
  const auto waitMs = std::max<long long>(replyWait.count(), 1);
  const timeval replyTimeout{static_cast<time_t>(waitMs / 1000),
                             static_cast<suseconds_t>((waitMs % 1000) * 1000)};
  // On Linux the send timeout also bounds connect on a Unix socket, so it has to be set before
  // connecting.
  setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &kConnectTimeout, sizeof kConnectTimeout);
  setsockopt(socket.fd(), SOL_SOCKET, SO_RCVTIMEO, &replyTimeout, sizeof replyTimeout);
  if (int error = connect(socket, endpoint); error != 0) {
    exchange.error = kUnavailable + systemErrorSuffix(static_cast<unsigned long>(error));
    return exchange;
  }
  // The request names files that a root process will read: only a root server may get it.
  ucred peer{};
  socklen_t length = sizeof peer;
  if (getsockopt(socket.fd(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
    exchange.error = kUnavailable + systemErrorSuffix(errno);
    return exchange;
  }
  if (peer.uid != 0) {
    exchange.error = std::string(kUnavailable) + " The socket is served by uid " +
                     std::to_string(peer.uid) + ", not by root.";
    return exchange;
  }
  // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that could end the
  // runner.
  const ssize_t sent = send(socket.fd(), request.data(), request.size(), MSG_NOSIGNAL);
  if (sent < 0 || static_cast<std::size_t>(sent) != request.size()) {
    exchange.error =
        "Failed to write tunnel service request." + systemErrorSuffix(sent < 0 ? errno : EMSGSIZE);
    return exchange;
  }
  // Failures from here on keep this flag, which stops answerStart from reinstalling a service that
  // is merely slow.
  exchange.delivered = true;
  std::string reply(kMaxReplyBytes, '\0');
  ssize_t got = -1;
  do {
    got = recv(socket.fd(), reply.data(), reply.size(), 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    exchange.error = "Failed to read tunnel service response." + systemErrorSuffix(errno);
    return exchange;
  }
  reply.resize(static_cast<std::size_t>(got));
  exchange.ok = true;
  exchange.reply = std::move(reply);
  return exchange;
}

bool waitForServiceReady(const std::string& endpoint, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    {
      // Each round uses a fresh socket, and the inner block closes it before the sleep.
      Socket socket;
      const timeval quick{0, 200000};  // 200 ms
      setsockopt(socket.fd(), SOL_SOCKET, SO_SNDTIMEO, &quick, sizeof quick);
      if (connect(socket, endpoint) == 0) return true;
    }
    const auto left = deadline - std::chrono::steady_clock::now();
    // The deadline is checked after the attempt, so even a zero wait tries once.
    if (left <= std::chrono::milliseconds(0)) return false;
    std::this_thread::sleep_for(
        std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
  }
}

}  // namespace nimbo::tunnel
