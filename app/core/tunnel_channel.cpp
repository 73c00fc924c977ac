#include "core/tunnel_channel.h"

#include <mutex>

namespace nimbo {
namespace {

// Set on the UI thread at start-up, but read wherever a controller is made; a lock keeps the
// shared pointer copy sound either way.
std::mutex registrationMutex;
std::shared_ptr<TunnelChannel>& registeredChannel() {
  static std::shared_ptr<TunnelChannel> channel;
  return channel;
}

}  // namespace

void setTunnelChannel(std::shared_ptr<TunnelChannel> channel) {
  std::lock_guard lock(registrationMutex);
  registeredChannel() = std::move(channel);
}

std::shared_ptr<TunnelChannel> tunnelChannel() {
  std::lock_guard lock(registrationMutex);
  return registeredChannel();
}

}  // namespace nimbo
