// Plain POSIX sockets on 127.0.0.1 for probing real connects. The kernel's accept queue tells
// exactly how many connections reached a port, whether or not anybody accepted them yet.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace nimbo::test {

class LoopbackSocket {
 public:
  // Bound to 127.0.0.1 on a free port but not listening: connects to it are refused, and the
  // port stays reserved for as long as the object lives.
  static LoopbackSocket bound() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    LoopbackSocket socket(fd);
    sockaddr_in address = loopback(0);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("bind() failed");
    }
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    socket.port_ = ntohs(address.sin_port);
    return socket;
  }

  // A non-blocking listener with the given accept queue length.
  static LoopbackSocket listening(int backlog = 128) {
    LoopbackSocket socket = bound();
    if (::listen(socket.fd_, backlog) != 0) throw std::runtime_error("listen() failed");
    ::fcntl(socket.fd_, F_SETFL, ::fcntl(socket.fd_, F_GETFL) | O_NONBLOCK);
    return socket;
  }

  // A blocking client connection to 127.0.0.1:port.
  static LoopbackSocket connectedTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("socket() failed");
    LoopbackSocket socket(fd);
    const sockaddr_in address = loopback(port);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
      throw std::runtime_error("connect() failed");
    }
    return socket;
  }

  LoopbackSocket() = default;
  explicit LoopbackSocket(int fd) : fd_(fd) {}
  LoopbackSocket(LoopbackSocket&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), port_(other.port_) {}
  LoopbackSocket& operator=(LoopbackSocket&& other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(port_, other.port_);
    return *this;
  }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;
  ~LoopbackSocket() {
    if (fd_ >= 0) ::close(fd_);
  }

  int fd() const { return fd_; }
  int port() const { return port_; }

  // Accepts and closes every connection waiting in the queue; returns how many there were.
  int drain() const {
    int count = 0;
    for (int client; (client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0; ++count) {
      ::close(client);
    }
    return count;
  }

 private:
  static sockaddr_in loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
  }

  int fd_ = -1;
  int port_ = 0;
};

// A listener that never completes another handshake: its accept queue holds one connection
// (backlog 0) and that place is taken, so the kernel drops every further SYN and a client's
// connect hangs until its own time limit. `release()` frees the place again.
class BlackHoleListener {
 public:
  BlackHoleListener()
      : listener_(LoopbackSocket::listening(0)),
        filler_(LoopbackSocket::connectedTo(listener_.port())) {}

  int port() const { return listener_.port(); }
  void release() const { listener_.drain(); }

 private:
  LoopbackSocket listener_;
  LoopbackSocket filler_;
};

// Listeners on many ports watched by a thread of their own, counting how many client
// connections are open at the same moment.
//
// A probe closes each connection as soon as it has opened, so a connection is "open" from the
// kernel's point of view exactly while the probe holds it. The watcher accepts whatever arrived
// and then asks the kernel, without blocking, whether each held connection has seen the client's
// close (a zero-length peek). Loopback hands the client's FIN to the receiving socket inside the
// client's own close() call, before that client can start its next connect, so a connection still
// without EOF is one the client really holds: the figure does not overstate the client's
// concurrency. It can understate it, since the watcher only samples; tests therefore hold the
// client still while the watcher looks (see waitUntilOpen) and check that every connection was
// seen.
class ConcurrentConnectionWatcher {
 public:
  explicit ConcurrentConnectionWatcher(int listenerCount) {
    for (int i = 0; i < listenerCount; ++i) listeners_.push_back(LoopbackSocket::listening());
    thread_ = std::thread([this] { run(); });
  }
  ~ConcurrentConnectionWatcher() { stop(); }

  int port(int index) const { return listeners_.at(static_cast<std::size_t>(index)).port(); }

  // Stops watching after a last pass over the queues; the totals are final afterwards.
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    thread_.join();
  }
  int maxOpen() const { return maxOpen_; }
  int accepted() const { return accepted_; }

  // Waits until the watcher has seen `count` connections open at once, or the limit passed.
  bool waitUntilOpen(int count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(openMutex_);
    return opened_.wait_for(lock, limit, [&] { return maxOpen_ >= count; });
  }

 private:
  void run() {
    bool last = false;
    while (!last) {
      last = stopping_.load();
      std::vector<pollfd> fds;
      for (const LoopbackSocket& listener : listeners_) fds.push_back({listener.fd(), POLLIN, 0});
      for (const LoopbackSocket& client : held_) fds.push_back({client.fd(), POLLIN, 0});
      ::poll(fds.data(), fds.size(), last ? 0 : 2);
      pass();
    }
    held_.clear();
  }

  void pass() {
    for (const LoopbackSocket& listener : listeners_) {
      for (int fd; (fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        held_.emplace_back(fd);
        ++accepted_;
      }
    }
    std::erase_if(held_, [](const LoopbackSocket& client) {
      char byte = 0;
      const auto n = ::recv(client.fd(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
      return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK);
    });
    const int open = static_cast<int>(held_.size());
    if (open > maxOpen_) {
      {
        std::lock_guard lock(openMutex_);
        maxOpen_ = open;
      }
      opened_.notify_all();
    }
  }

  std::vector<LoopbackSocket> listeners_;
  std::vector<LoopbackSocket> held_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex openMutex_;
  mutable std::condition_variable opened_;  // a new most-at-once
  std::atomic<int> maxOpen_{0};
  std::atomic<int> accepted_{0};
};

}  // namespace nimbo::test
