/*
 * Hands out loopback ports and runs one background thread that accepts and drops connections on
 * the listening ones. Callers add sockets through port() while the thread sleeps in poll, so a
 * mutex guards the shared lists and a pipe wakes the thread whenever a listener is added or the
 * end is near. Shutdown sets the flag, wakes and joins the thread, and only then closes the
 * sockets.
 */
#include "node_listeners.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace nimbo::testbed {

namespace {

// A TCP socket bound to 127.0.0.1 on a port the system picks; returns the socket and its port.
std::pair<int, int> bindLoopback() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  socklen_t size = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
    // Taken before the close, which may change errno.
    std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("bind 127.0.0.1: " + reason);
  }
  return {fd, ntohs(address.sin_port)};
}

}  // namespace

NodeListeners::NodeListeners() {
  int fds[2];
  // Non-blocking on both ends: the drain loop in acceptLoop must end when the pipe is empty, and a
  // writer must not hang on a full one.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  wakeRead_ = fds[0];
  wakeWrite_ = fds[1];
  // Started last, because the loop polls wakeRead_ from its first round.
  thread_ = std::thread([this] { acceptLoop(); });
}

NodeListeners::~NodeListeners() {
  stop();
  ::close(wakeRead_);
  ::close(wakeWrite_);
}

// The flag makes a second call return at once, as when the destructor follows an explicit stop.
void NodeListeners::stop() {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    stopping_ = true;
  }
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(wakeWrite_, &byte, 1);
  // Joined without the mutex, which the thread needs in order to see stopping_; holding it here
  // would deadlock.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  for (int fd : listeners_) ::close(fd);
  for (int fd : refusing_) ::close(fd);
  listeners_.clear();
  refusing_.clear();
}

// Reachability is part of the key, so a node that changes state gets another port and returns to
// its former one when it changes back.
int NodeListeners::port(const std::string& tag, bool reachable) {
  std::lock_guard lock(mutex_);
  auto key = std::make_pair(tag, reachable);
  if (auto it = ports_.find(key); it != ports_.end()) return it->second;
  int port = reachable ? openListener() : refusingPort();
  ports_.emplace(key, port);
  return port;
}

Json NodeListeners::describe() const {
  std::lock_guard lock(mutex_);
  Json list = Json::array();
  for (const auto& [key, port] : ports_) {
    list.push_back(Json{{"tag", key.first}, {"reachable", key.second}, {"port", port}});
  }
  return list;
}

int NodeListeners::openListener() {
  auto [fd, port] = bindLoopback();
  if (::listen(fd, 64) != 0) {
    std::string reason = std::strerror(errno);
    ::close(fd);
    throw std::runtime_error("listen: " + reason);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  listeners_.push_back(fd);
  // The running poll knows only the old list. Without this byte, clients of the new port would
  // wait in the backlog unaccepted.
  char byte = 1;
  [[maybe_unused]] auto ignored = ::write(wakeWrite_, &byte, 1);
  return port;
}

int NodeListeners::refusingPort() {
  // Releasing the port instead would let the next bind to port 0 anywhere on the machine (a
  // parallel test, another node's listener) take it, and the node would start answering.
  auto [fd, port] = bindLoopback();
  refusing_.push_back(fd);
  return port;
}

void NodeListeners::acceptLoop() {
  std::vector<pollfd> polled;
  for (;;) {
    {
      // The list is copied under the lock and polled without it, so port() is not held up by a
      // sleeping thread.
      std::lock_guard lock(mutex_);
      if (stopping_) return;
      polled.assign(1, pollfd{wakeRead_, POLLIN, 0});
      for (int fd : listeners_) polled.push_back(pollfd{fd, POLLIN, 0});
    }
    if (::poll(polled.data(), polled.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Emptied completely, or the next poll would return at once again and the loop would spin.
    if (polled[0].revents != 0) {
      char buffer[64];
      while (::read(wakeRead_, buffer, sizeof buffer) > 0) {
      }
    }
    for (std::size_t i = 1; i < polled.size(); ++i) {
      if ((polled[i].revents & POLLIN) == 0) continue;
      // Several clients may be queued behind one event. The loop ends when accept4 fails on the
      // empty queue, which relies on the listener being non-blocking.
      for (;;) {
        int client = ::accept4(polled[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) break;
        ::close(client);
      }
    }
  }
}

}  // namespace nimbo::testbed
