// What the service does with one request: the protocol's commands, with every start checked
// before anything is stopped or started.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tunnel_link/request_server.h"
#include "tunnel_service/core_supervisor.h"

namespace nimbo::tunnel {

class TunnelRequestHandler {
 public:
  // `installFolder`: the service program's own folder, where its core program lies.
  TunnelRequestHandler(CoreSupervisor& supervisor, std::filesystem::path installFolder,
                       ServerLog log = {});

  // The reply to one request. Never throws: a failure of its own becomes an "error" reply.
  std::string handleRequest(const Caller& caller, std::string_view request);

 private:
  std::string handleStart(const Caller& caller, const std::vector<std::string>& lines);

  CoreSupervisor& supervisor_;
  const std::filesystem::path installFolder_;
  ServerLog log_;
};

}  // namespace nimbo::tunnel
