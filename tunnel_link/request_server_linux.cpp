#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/fsuid.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <system_error>
#include <thread>

#include "tunnel_link/protocol.h"
#include "tunnel_link/request_server.h"
#include "tunnel_link/system_error.h"

namespace nimbo::tunnel {

namespace {

// A client that connects and then sends nothing must not hold its connection for long.
constexpr timeval kClientTimeout{5, 0};
constexpr int kBacklog = 16;
// Connections are served side by side, so that nobody's silence delays anybody else's request.
// What one user (one uid) may hold open at once is capped, and so is the total, so that no user
// can use up the service's threads and descriptors either.
constexpr std::size_t kMaxConnections = 256;
constexpr std::size_t kMaxConnectionsPerUser = 32;
constexpr std::string_view kBusyReply = "error\nservice busy";

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) : fd_(fd) {}
  ~FileDescriptor() { reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// The caller's supplementary groups as the kernel recorded them at connect.
std::vector<gid_t> peerGroups(int connection) {
  std::vector<gid_t> groups(64);
  socklen_t length = static_cast<socklen_t>(groups.size() * sizeof(gid_t));
  if (getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) {
    if (errno != ERANGE) return {};
    groups.resize(length / sizeof(gid_t));
    if (getsockopt(connection, SOL_SOCKET, SO_PEERGROUPS, groups.data(), &length) != 0) return {};
  }
  groups.resize(length / sizeof(gid_t));
  return groups;
}

// Takes on the caller's file system identity for the rest of this thread: its uid and gid for
// file access and its supplementary groups. Both are per thread in the kernel; the C library's
// setgroups would change every thread of the service, so the system call is made directly.
bool actAsForFiles(uid_t uid, gid_t gid, const std::vector<gid_t>& groups) {
  if (syscall(SYS_setgroups, groups.size(), groups.data()) != 0) return false;
  setfsgid(gid);
  setfsuid(uid);
  // Both calls answer with the former identity; asking again tells whether they took.
  return static_cast<uid_t>(setfsuid(static_cast<uid_t>(-1))) == uid &&
         static_cast<gid_t>(setfsgid(static_cast<gid_t>(-1))) == gid;
}

class SocketCaller : public Caller {
 public:
  SocketCaller(const ucred& peer, std::vector<gid_t> groups)
      : peer_(peer), groups_(std::move(groups)) {}

  std::string describe() const override {
    return "uid " + std::to_string(peer_.uid) + " pid " + std::to_string(peer_.pid);
  }

  std::string identity() const override {
    return known() ? "uid " + std::to_string(peer_.uid) : std::string();
  }

  bool privileged() const override { return known() && peer_.uid == 0; }

  std::optional<unsigned long> userId() const override {
    if (!known()) return std::nullopt;
    return static_cast<unsigned long>(peer_.uid);
  }

  std::string userName() const override {
    if (!known()) return {};
    passwd entry{};
    passwd* found = nullptr;
    std::string buffer(std::size_t{16} * 1024, '\0');
    if (getpwuid_r(peer_.uid, &entry, buffer.data(), buffer.size(), &found) != 0 || !found) {
      return {};
    }
    return found->pw_name;
  }

  // The path is followed with the caller's rights, not the service's: on a thread of its own that
  // has taken on the caller's file system identity, so that a folder the caller cannot search or
  // a file it cannot read stays closed, as it would to the caller.
  CallerFile readFile(const std::string& path, std::size_t maxBytes) const override {
    if (!known()) return {{}, "the caller is unknown"};
    CallerFile result;
    std::thread reader([&] {
      if (peer_.uid != 0 && !actAsForFiles(peer_.uid, peer_.gid, groups_)) {
        result = {{}, "cannot act as the caller:" + systemErrorSuffix(errno)};
        return;
      }
      result = readAsCaller(path, maxBytes);
    });
    reader.join();
    return result;
  }

 private:
  CallerFile readAsCaller(const std::string& path, std::size_t maxBytes) const {
    const std::string quoted = quoteClientText(path);
    if (path.empty() || path.front() != '/') return {{}, quoted + " is not an absolute path"};
    // Looked at without opening it, so that naming a device or a FIFO has no effect on it.
    FileDescriptor handle(::open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (handle.get() < 0) {
      return {{}, "cannot open " + quoted + ":" + systemErrorSuffix(errno)};
    }
    struct stat info {};
    if (fstat(handle.get(), &info) != 0) {
      return {{}, "cannot open " + quoted + ":" + systemErrorSuffix(errno)};
    }
    if (S_ISLNK(info.st_mode)) return {{}, quoted + " is a link"};
    if (!S_ISREG(info.st_mode)) return {{}, quoted + " is not a regular file"};
    if (info.st_uid != peer_.uid) return {{}, quoted + " does not belong to the caller"};
    if (static_cast<std::size_t>(info.st_size) > maxBytes) {
      return {{}, quoted + " is larger than " + std::to_string(maxBytes) + " bytes"};
    }
    // Reopened through the handle: the very file that was checked, whatever the path names now.
    const std::string procPath = "/proc/self/fd/" + std::to_string(handle.get());
    FileDescriptor file(::open(procPath.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0) return {{}, "cannot read " + quoted + ":" + systemErrorSuffix(errno)};
    CallerFile result;
    std::string buffer(std::size_t{64} * 1024, '\0');
    while (true) {
      const ssize_t got = read(file.get(), buffer.data(), buffer.size());
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return {{}, "cannot read " + quoted + ":" + systemErrorSuffix(errno)};
      if (got == 0) break;
      result.contents.append(buffer.data(), static_cast<std::size_t>(got));
      if (result.contents.size() > maxBytes) {
        return {{}, quoted + " is larger than " + std::to_string(maxBytes) + " bytes"};
      }
    }
    return result;
  }

  bool known() const { return peer_.uid != static_cast<uid_t>(-1); }

  ucred peer_;
  std::vector<gid_t> groups_;
};

std::string secondLine(std::string_view reply) {
  const std::size_t newline = reply.find('\n');
  if (newline == std::string_view::npos) return std::string(reply);
  std::string_view rest = reply.substr(newline + 1);
  return std::string(reply.substr(0, newline)) + " " +
         std::string(rest.substr(0, std::min(rest.find('\n'), std::size_t{120})));
}

}  // namespace

struct RequestServer::Impl {
  FileDescriptor listener;
  int stopPipe[2] = {-1, -1};
  std::string endpoint;
  ino_t inode = 0;

  ~Impl() {
    // The socket file goes with the server, unless another one has replaced it meanwhile.
    struct stat info {};
    if (listener.get() >= 0 && lstat(endpoint.c_str(), &info) == 0 && info.st_ino == inode) {
      unlink(endpoint.c_str());
    }
    for (int fd : stopPipe) {
      if (fd >= 0) close(fd);
    }
  }

  bool checkFolder(std::string& error) const {
    const std::string folder = endpoint.substr(0, endpoint.find_last_of('/'));
    if (!folder.empty() && mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) {
      error = "Cannot create the socket folder " + folder + "." + systemErrorSuffix(errno);
      return false;
    }
    struct stat info {};
    if (lstat(folder.empty() ? "/" : folder.c_str(), &info) != 0) {
      error = "Cannot inspect the socket folder " + folder + "." + systemErrorSuffix(errno);
      return false;
    }
    // Another user who could write here could replace the socket with one of their own.
    if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid() || (info.st_mode & 022) != 0) {
      error = "The socket folder " + folder + " must be a folder of uid " +
              std::to_string(geteuid()) + " that nobody else can write to.";
      return false;
    }
    return true;
  }

  bool clearStaleSocket(std::string& error) const {
    struct stat info {};
    if (lstat(endpoint.c_str(), &info) != 0) return true;
    if (!S_ISSOCK(info.st_mode)) {
      error = endpoint + " exists and is not a socket.";
      return false;
    }
    FileDescriptor probe(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
    sockaddr_un address = addressOf();
    if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      error = "Another tunnel service is already listening on " + endpoint + ".";
      return false;
    }
    unlink(endpoint.c_str());
    return true;
  }

  sockaddr_un addressOf() const {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, endpoint.data(), endpoint.size());
    return address;
  }

  std::mutex mutex;
  std::condition_variable allDone;
  // Connections counted against the caps; a place is free again once its reply is sent.
  std::size_t active = 0;
  std::map<uid_t, std::size_t> activeByUser;
  // Serving threads not yet done with the caller's handler and log: a thread still writes its
  // log line after giving up its place, and run() may not return under it.
  std::size_t serving = 0;

  // Takes a place for a connection of `uid`; false when it or the service is at its cap.
  bool admit(uid_t uid) {
    std::lock_guard lock(mutex);
    std::size_t& ofUser = activeByUser[uid];
    if (active >= kMaxConnections || ofUser >= kMaxConnectionsPerUser) {
      if (ofUser == 0) activeByUser.erase(uid);
      return false;
    }
    ++active;
    ++ofUser;
    ++serving;
    return true;
  }

  void release(uid_t uid) {
    std::lock_guard lock(mutex);
    if (--activeByUser[uid] == 0) activeByUser.erase(uid);
    --active;
  }

  // The last step of a serving thread: after it, the thread touches nothing of the server's.
  void finish() {
    std::lock_guard lock(mutex);
    if (--serving == 0) allDone.notify_all();
  }

  void waitForAll() {
    std::unique_lock lock(mutex);
    allDone.wait(lock, [&] { return serving == 0; });
  }

  // Serves one accepted connection on a thread of its own, or answers at once that the service
  // is busy.
  void dispatch(int accepted, const RequestHandler& handler, const ServerLog& log) {
    FileDescriptor connection(accepted);
    ucred peer{};
    socklen_t length = sizeof peer;
    if (getsockopt(connection.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0) {
      peer.uid = static_cast<uid_t>(-1);
      peer.pid = 0;
    }
    const SocketCaller caller(peer, peerGroups(connection.get()));
    if (!admit(peer.uid)) {
      send(connection.get(), kBusyReply.data(), kBusyReply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (log) log(caller.describe() + ": too many open connections -> busy");
      return;
    }
    const int fd = connection.release();
    try {
      std::thread([this, fd, peer, caller, &handler, &log] {
        FileDescriptor owned(fd);
        std::string line;
        try {
          line = serveOne(owned.get(), caller, handler);
        } catch (const std::exception& failure) {
          // Nothing a client sends may end the service: a failure while serving one (memory
          // exhausted by a hostile request, say) costs only that client its reply.
          line = std::string("request dropped: ") + failure.what();
        }
        // The client has its reply: its place is free for its next request.
        owned.reset();
        release(peer.uid);
        if (log) log(line);
        finish();
      }).detach();
    } catch (const std::system_error& failure) {
      close(fd);
      release(peer.uid);
      finish();
      if (log) log(std::string("request dropped: ") + failure.what());
    }
  }

  // Reads one request, answers it, and returns the line for the log.
  std::string serveOne(int connection, const SocketCaller& caller, const RequestHandler& handler) {
    setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &kClientTimeout, sizeof kClientTimeout);
    setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &kClientTimeout, sizeof kClientTimeout);

    std::string request(kMaxRequestBytes, '\0');
    iovec part{request.data(), request.size()};
    msghdr message{};
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    ssize_t got = -1;
    do {
      got = recvmsg(connection, &message, 0);
    } while (got < 0 && errno == EINTR);

    std::string reply(kReadFailedReply);
    std::string what;
    if (got > 0 && (message.msg_flags & MSG_TRUNC) == 0) {
      request.resize(static_cast<std::size_t>(got));
      what = quoteClientText(request.substr(0, request.find('\n')), 40);
      reply = handler(caller, request);
    } else if (got < 0) {
      what = "(read failed:" + systemErrorSuffix(errno) + ")";
    } else if (got == 0) {
      what = "(no request)";
    } else {
      what = "(request over " + std::to_string(kMaxRequestBytes) + " bytes)";
    }
    send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    return caller.describe() + ": " + what + " -> " + quoteClientText(secondLine(reply));
  }
};

RequestServer::RequestServer() : impl_(std::make_unique<Impl>()) {}
RequestServer::~RequestServer() = default;

bool RequestServer::open(const std::string& endpoint, std::string& error) {
  impl_->endpoint = endpoint;
  if (endpoint.empty() || endpoint.front() != '/' ||
      endpoint.size() >= sizeof(sockaddr_un::sun_path)) {
    error = "The socket path must be absolute and shorter than " +
            std::to_string(sizeof(sockaddr_un::sun_path)) + " bytes: " + endpoint;
    return false;
  }
  if (!impl_->checkFolder(error) || !impl_->clearStaleSocket(error)) return false;
  if (pipe2(impl_->stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    error = "Cannot create the stop pipe." + systemErrorSuffix(errno);
    return false;
  }
  FileDescriptor listener(socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  sockaddr_un address = impl_->addressOf();
  if (listener.get() < 0 ||
      bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = "Cannot create the socket " + endpoint + "." + systemErrorSuffix(errno);
    return false;
  }
  struct stat info {};
  lstat(endpoint.c_str(), &info);
  impl_->inode = info.st_ino;
  // Every local user may ask; who asked is logged, and what a request may do is checked.
  if (chmod(endpoint.c_str(), 0666) != 0 || listen(listener.get(), kBacklog) != 0) {
    error = "Cannot listen on " + endpoint + "." + systemErrorSuffix(errno);
    unlink(endpoint.c_str());
    return false;
  }
  impl_->listener.reset(listener.release());
  return true;
}

void RequestServer::run(const RequestHandler& handler, const ServerLog& log) {
  // The handler and the log belong to the caller: every request that uses them ends first.
  struct WaitForRequests {
    Impl& impl;
    ~WaitForRequests() { impl.waitForAll(); }
  } waitForRequests{*impl_};
  while (true) {
    pollfd entries[2] = {{impl_->listener.get(), POLLIN, 0}, {impl_->stopPipe[0], POLLIN, 0}};
    const int ready = poll(entries, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0 || (entries[1].revents & POLLIN) != 0) return;
    if ((entries[0].revents & POLLIN) == 0) continue;
    FileDescriptor connection(accept4(impl_->listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (connection.get() < 0) {
      // Out of descriptors or a client that vanished: wait a moment rather than spin.
      if (errno != EINTR && errno != ECONNABORTED) usleep(10 * 1000);
      continue;
    }
    try {
      impl_->dispatch(connection.release(), handler, log);
    } catch (const std::exception& failure) {
      if (log) log(std::string("request dropped: ") + failure.what());
    }
  }
}

void RequestServer::stop() {
  const char byte = 1;
  if (impl_->stopPipe[1] >= 0) {
    [[maybe_unused]] ssize_t ignored = write(impl_->stopPipe[1], &byte, 1);
  }
}

}  // namespace nimbo::tunnel
