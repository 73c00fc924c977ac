// The service's side of the request channel: one endpoint, one request and one reply per
// connection. Linux serves connections side by side, a few per user at most.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace nimbo::tunnel {

struct CallerFile {
  std::string contents;
  // Why the file was refused or could not be read; empty on success.
  std::string error;
};

// Who sent the request being served.
class Caller {
 public:
  virtual ~Caller() = default;
  // "uid 1000 pid 4242" / the client's process id on Windows; for the log.
  virtual std::string describe() const = 0;
  // Who the caller is, as the owner of what it starts: "uid 1000" on Linux, the user's SID on
  // Windows. Empty when it cannot be told; such a caller owns nothing and may act on nothing
  // of another's.
  virtual std::string identity() const = 0;
  // root / LocalSystem or an administrator: may act on the core whoever started it.
  virtual bool privileged() const = 0;
  // The caller's numeric user id and login name, where the system has them (Linux).
  virtual std::optional<unsigned long> userId() const = 0;
  virtual std::string userName() const = 0;
  // Reads a file that the caller named, as the caller may: an absolute path, no link at its end,
  // a regular file, belonging to the caller (Linux) or readable by the caller (Windows), at most
  // `maxBytes` long.
  virtual CallerFile readFile(const std::string& path, std::size_t maxBytes) const = 0;
};

using RequestHandler = std::function<std::string(const Caller& caller, std::string_view request)>;
using ServerLog = std::function<void(const std::string& line)>;

class RequestServer {
 public:
  RequestServer();
  ~RequestServer();
  RequestServer(const RequestServer&) = delete;
  RequestServer& operator=(const RequestServer&) = delete;

  // Creates the endpoint. Linux: the socket's folder is created when missing and must belong to
  // this user and be writable by nobody else; a socket file left by a dead service is replaced,
  // a live one is not. Windows: the pipe's first instance, refused if another process holds the
  // name (GetLastError() then tells why, so that a caller can wait for the name to come free).
  // False, with the reason in `error`, when it cannot.
  bool open(const std::string& endpoint, std::string& error);

  // Serves requests until stop() is called, and returns once the requests in progress are done.
  // Each request is bounded in size (kMaxRequestBytes) and in the time it may take to arrive; a
  // failed read is answered "error\nread failed". Linux: `handler` may be called from several
  // threads at once; a user with too many connections open is answered "error\nservice busy".
  void run(const RequestHandler& handler, const ServerLog& log);

  // Ends run() after the request in progress, if any. Safe from any thread (and, on Linux, from a
  // signal handler).
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbo::tunnel
