// POSIX side of platform.h: BSD sockets, sigaction and environ.
#include "platform.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>

// The program itself has to declare environ; it stays outside the namespace so that the name
// refers to the C library's variable.
extern char** environ;

namespace nimbo::standin {

namespace {

// Written from a signal handler, where taking a mutex is not allowed. It counts instead of holding
// a flag, so stopSignalCount() can tell a repeated request from the first.
std::atomic<int> stopSignals{0};

void onStopSignal(int) { stopSignals.fetch_add(1); }

int fdOf(SocketHandle socket) { return static_cast<int>(socket); }

// Any negative descriptor becomes kNoSocket, so callers compare against one value.
SocketHandle handleOf(int fd) { return fd < 0 ? kNoSocket : static_cast<SocketHandle>(fd); }

// Reads errno, so it must run before close() or any other call that may overwrite it.
std::string lastErrorText(const char* operation) {
  return std::string(operation) + ": " + errorText(errno);
}

// Fills a socket address for a numeric IP; false when the text is no IP address.
bool makeAddress(const std::string& ip, int port, sockaddr_storage& storage, socklen_t& length) {
  auto address = parseIpAddress(ip);
  if (!address) return false;
  // Clearing first leaves the fields not set below, such as the IPv6 scope and flow label, at
  // zero.
  std::memset(&storage, 0, sizeof storage);
  if (address->v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    // Ports travel in network byte order. The cast keeps 16 bits, so the caller must pass 0 to
    // 65535.
    in->sin_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&in->sin_addr, address->bytes.data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    std::memcpy(&in6->sin6_addr, address->bytes.data(), 16);
    length = sizeof(sockaddr_in6);
  }
  return true;
}

// Reads the current flags first so that only O_NONBLOCK changes; if they cannot be read, the
// descriptor is left as it is.
void setBlocking(int fd, bool blocking) {
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// One connect attempt with a deadline; returns the connected descriptor or -1 with errno set.
int connectWithDeadline(const addrinfo& candidate, int timeoutMs) {
  int fd =
      ::socket(candidate.ai_family, candidate.ai_socktype | SOCK_CLOEXEC, candidate.ai_protocol);
  if (fd < 0) return -1;
  // A non-blocking connect() returns at once with EINPROGRESS, which lets poll() below enforce the
  // deadline.
  setBlocking(fd, false);
  if (::connect(fd, candidate.ai_addr, candidate.ai_addrlen) != 0) {
    if (errno != EINPROGRESS) {
      // close() may change errno, and connectTcp() builds its message from it.
      int saved = errno;
      ::close(fd);
      errno = saved;
      return -1;
    }
    pollfd waiting{fd, POLLOUT, 0};
    // The socket turns writable when the attempt ends, whether it succeeded or failed, so SO_ERROR
    // has to be read to tell which.
    int ready = ::poll(&waiting, 1, timeoutMs);
    int socketError = 0;
    socklen_t errorLength = sizeof socketError;
    if (ready <= 0) {
      // ETIMEDOUT is the value that connectTcp() reports as "i/o timeout".
      socketError = ready == 0 ? ETIMEDOUT : errno;
    } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &socketError, &errorLength) != 0) {
      socketError = errno;
    }
    if (socketError != 0) {
      ::close(fd);
      errno = socketError;
      return -1;
    }
  }
  // Blocking mode has to come back: otherwise a full send buffer would make sendBytes() return -1
  // and sendAll() give up halfway.
  setBlocking(fd, true);
  // Turns off Nagle's algorithm so that small writes are not held back waiting for
  // acknowledgements.
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

}  // namespace

void initPlatform() {
  // The flags stay zero, without SA_RESTART, so a stop signal interrupts blocking calls with
  // EINTR. That is why sendBytes() and receiveBytes() retry.
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  // A reload request has nothing to reload here; it must not end the process either.
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
}

bool stopRequested() { return stopSignals.load() > 0; }

int stopSignalCount() { return stopSignals.load(); }

std::string platformName() {
#if defined(__x86_64__)
  return "linux/amd64";
#elif defined(__aarch64__)
  return "linux/arm64";
#else
  return "linux/unknown";
#endif
}

// Returns names without their values, sorted so that the result does not depend on the order of
// the environment.
std::vector<std::string> environmentNames() {
  std::vector<std::string> names;
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    // "PATH=/bin" gives "PATH"; an entry without '=' is kept whole, because find() then returns
    // npos.
    names.emplace_back(text.substr(0, text.find('=')));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string errorText(int errorNumber) {
  std::string text = std::strerror(errorNumber);
  // "Address already in use" becomes "address already in use", to read well after a prefix such as
  // "bind: ". The unsigned char cast is needed because tolower() is undefined for negative values.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::optional<IpAddress> parseIpAddress(std::string_view text) {
  std::string copy(text);
  IpAddress address;
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.v4 = true;
    return address;
  }
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.v4 = false;
    return address;
  }
  return std::nullopt;
}

SocketResult listenTcp(const std::string& ip, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (!makeAddress(ip, port, storage, length)) return {kNoSocket, "invalid listen address " + ip};
  int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return {kNoSocket, lastErrorText("socket")};
  // Allows a restart to bind the port again while old connections still sit in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    // The text is taken before close(), which could replace errno.
    std::string error = lastErrorText("bind");
    ::close(fd);
    return {kNoSocket, error};
  }
  if (::listen(fd, 128) != 0) {
    std::string error = lastErrorText("listen");
    ::close(fd);
    return {kNoSocket, error};
  }
  return {handleOf(fd), {}};
}

// A timeout, a signal during the wait and a failed accept all give kNoSocket; the caller simply
// tries again.
SocketHandle acceptConnection(SocketHandle listener, int timeoutMs) {
  pollfd waiting{fdOf(listener), POLLIN, 0};
  if (::poll(&waiting, 1, timeoutMs) <= 0) return kNoSocket;
  int fd = ::accept4(fdOf(listener), nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  return handleOf(fd);
}

// Tries the resolved addresses in order until one connects. The deadline applies to each attempt,
// not to the whole call: three dead addresses with 5000 ms can take 15 seconds, plus the lookup.
SocketResult connectTcp(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (status != 0) return {kNoSocket, "lookup " + host + ": " + ::gai_strerror(status)};
  std::string error = "connect: no address";
  int fd = -1;
  for (addrinfo* candidate = found; candidate && fd < 0; candidate = candidate->ai_next) {
    fd = connectWithDeadline(*candidate, timeoutMs);
    // Each failure replaces the previous text, so the caller sees the error of the last address
    // tried.
    if (fd < 0) error = errno == ETIMEDOUT ? "i/o timeout" : lastErrorText("connect");
  }
  ::freeaddrinfo(found);
  if (fd < 0) return {kNoSocket, error};
  return {handleOf(fd), {}};
}

// Reads back the port the system chose when the socket was bound to port 0; returns 0 on failure.
int localPort(SocketHandle socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getsockname(fdOf(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return 0;
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

std::string peerName(SocketHandle socket) {
  sockaddr_storage storage{};
  socklen_t length = sizeof storage;
  if (::getpeername(fdOf(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) return {};
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

// May send fewer bytes than asked; sendAll() loops over the rest. MSG_NOSIGNAL turns a write to a
// closed connection into an error instead of SIGPIPE.
long sendBytes(SocketHandle socket, const char* data, std::size_t size) {
  for (;;) {
    ssize_t sent = ::send(fdOf(socket), data, size, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    return static_cast<long>(sent);
  }
}

// Returns 0 when the peer has finished sending, and -1 on an error or when the limit from
// setReceiveTimeout() runs out.
long receiveBytes(SocketHandle socket, char* data, std::size_t size) {
  for (;;) {
    ssize_t received = ::recv(fdOf(socket), data, size, 0);
    if (received < 0 && errno == EINTR) continue;
    return static_cast<long>(received);
  }
}

// On false, part of the data may already have gone out, so the caller cannot simply send it again.
// Empty data succeeds without a call.
bool sendAll(SocketHandle socket, std::string_view data) {
  while (!data.empty()) {
    long sent = sendBytes(socket, data.data(), data.size());
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void setReceiveTimeout(SocketHandle socket, int timeoutMs) {
  timeval limit{};
  limit.tv_sec = timeoutMs / 1000;
  // The remainder goes in as microseconds: 2500 ms becomes 2 s and 500000 us. A total of zero
  // means no limit.
  limit.tv_usec = (timeoutMs % 1000) * 1000;
  ::setsockopt(fdOf(socket), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

// Half-close: the peer sees the end of the stream while this side can still receive.
void shutdownSending(SocketHandle socket) { ::shutdown(fdOf(socket), SHUT_WR); }

// Wakes a thread blocked on the socket but keeps the descriptor reserved until closeSocket(), so
// its number cannot be reused meanwhile.
void shutdownSocket(SocketHandle socket) { ::shutdown(fdOf(socket), SHUT_RDWR); }

void closeSocket(SocketHandle socket) {
  if (socket != kNoSocket) ::close(fdOf(socket));
}

int waitReadable(const SocketHandle* sockets, bool* readable, std::size_t count, int timeoutMs) {
  std::vector<pollfd> waiting(count);
  for (std::size_t i = 0; i < count; ++i) waiting[i] = pollfd{fdOf(sockets[i]), POLLIN, 0};
  int ready = ::poll(waiting.data(), static_cast<nfds_t>(count), timeoutMs);
  // An interrupted wait looks like a timeout, which gives the caller a chance to check for a stop.
  if (ready < 0 && errno == EINTR) ready = 0;
  for (std::size_t i = 0; i < count; ++i) {
    // Hang-ups and errors count as readable, so that the next receiveBytes() reports them. All
    // flags are written even when poll() failed.
    readable[i] = ready > 0 && (waiting[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
  }
  return ready;
}

}  // namespace nimbo::standin
