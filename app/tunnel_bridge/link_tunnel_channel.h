// The runner's tunnel channel for the client library: each call goes to the tunnel link's
// handler on one worker thread, one call at a time in the order they were made, so the window
// keeps painting while an installer or the service is awaited; the answer comes back on the
// calling (UI) thread.
#pragma once

#include <QThreadPool>
#include <memory>
#include <optional>

#include "core/tunnel_channel.h"
#include "tunnel_link/tunnel_channel.h"

namespace nimbo {

class LinkTunnelChannel : public TunnelChannel {
 public:
  // Works with the runner's own installation and the service's real endpoint.
  LinkTunnelChannel();
  // Works with the given installation folder and endpoint (tests and tools).
  explicit LinkTunnelChannel(tunnel::TunnelChannelContext context);
  ~LinkTunnelChannel() override;

  // A method the handler does not know is answered as a missing channel, as the toolkit's own
  // method channels report it.
  QCoro::Task<TunnelCallResult> call(QString method, Json argument) override;

 private:
  std::optional<tunnel::TunnelChannelContext> context_;
  // Shared with calls in flight, so the worker outlives a channel dropped mid-call.
  std::shared_ptr<QThreadPool> worker_;
};

// Makes this process's tunnel channel (a LinkTunnelChannel on the runner's own installation),
// registers it with setTunnelChannel() and returns it. Call once at start-up, after the
// application object exists; it is unregistered when the application object goes away.
std::shared_ptr<TunnelChannel> registerTunnelChannel();

}  // namespace nimbo
