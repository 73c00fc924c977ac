#include <windows.h>

#include "tunnel_link/pipe_server.h"
#include "tunnel_link/request_server.h"

namespace nimbo::tunnel {

struct RequestServer::Impl {
  win32::PipeServer server{win32::systemCalls()};
};

RequestServer::RequestServer() : impl_(std::make_unique<Impl>()) {}
RequestServer::~RequestServer() = default;

bool RequestServer::open(const std::string& endpoint, std::string& error) {
  win32::Dword failure = 0;
  if (impl_->server.open(endpoint, error, failure)) return true;
  // The caller may look at why (another process holding the name is worth waiting for).
  SetLastError(failure);
  return false;
}

void RequestServer::run(const RequestHandler& handler, const ServerLog& log) {
  impl_->server.run(handler, log);
}

void RequestServer::stop() { impl_->server.stop(); }

}  // namespace nimbo::tunnel
