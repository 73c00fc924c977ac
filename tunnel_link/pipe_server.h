// The service's end of the request channel on Windows, written against the Win32 calls of
// windows_calls.h: RequestServer on Windows is this over the system's calls.
#pragma once

#include <memory>
#include <string>

#include "tunnel_link/request_server.h"
#include "tunnel_link/windows_calls.h"

namespace nimbo::tunnel::win32 {

class PipeServer {
 public:
  explicit PipeServer(Calls& calls);
  ~PipeServer();
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Creates the pipe's first instance; false with the reason in `error` and the system's code in
  // `failure` when another process holds the name or the pipe cannot be created.
  bool open(const std::string& name, std::string& error, Dword& failure);
  // As RequestServer::run.
  void run(const RequestHandler& handler, const ServerLog& log);
  // As RequestServer::stop.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace nimbo::tunnel::win32
