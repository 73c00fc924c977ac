/*
 * Accepts clients on a set of listeners and gives each one a detached thread, while a
 * mutex-guarded tracker limits how many run and ends them at shutdown. open() must succeed before
 * serve() has anything to accept. A client is counted, then registered, then served; its thread
 * gives the count back last, which is what close() waits for.
 */
#include "proxy_server.h"

#include "core_log.h"

#include <algorithm>
#include <chrono>
#include <system_error>
#include <thread>

namespace nimbo::standin {

bool ConnectionTracker::enter(std::size_t limit) {
  std::lock_guard guard(mutex_);
  if (active_ >= limit) return false;
  ++active_;
  return true;
}

// Notifies under the lock, so closeAll() cannot return before notify_all() is done with idle_.
void ConnectionTracker::leave() {
  std::lock_guard guard(mutex_);
  --active_;
  idle_.notify_all();
}

void ConnectionTracker::add(SocketHandle socket) {
  std::lock_guard guard(mutex_);
  sockets_.insert(socket);
}

void ConnectionTracker::remove(SocketHandle socket) {
  std::lock_guard guard(mutex_);
  sockets_.erase(socket);
}

// Sockets are shut down, not closed, because their threads still own them. The wait releases the
// mutex, which lets those threads call remove() and leave().
bool ConnectionTracker::closeAll(int timeoutMs) {
  std::unique_lock lock(mutex_);
  for (SocketHandle socket : sockets_) shutdownSocket(socket);
  return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                        [this] { return active_ == 0; });
}

ProxyServer::ProxyServer(const Router& router, std::vector<InboundSpec> inbounds)
    : router_(router), inbounds_(std::move(inbounds)) {}

ProxyServer::~ProxyServer() { close(); }

std::optional<std::string> ProxyServer::open() {
  for (InboundSpec& inbound : inbounds_) {
    SocketResult listening = listenTcp(inbound.listen, inbound.port);
    if (listening.socket == kNoSocket) {
      close();
      return "start inbound/" + inbound.type + "[" + inbound.tag + "]: listen tcp " +
             (inbound.listen.find(':') != std::string::npos ? "[" + inbound.listen + "]"
                                                            : inbound.listen) +
             ":" + std::to_string(inbound.port) + ": " + listening.error;
    }
    // Replaces port 0 with the port actually assigned.
    inbound.port = localPort(listening.socket);
    listeners_.push_back(listening.socket);
  }
  return std::nullopt;
}

void ProxyServer::serve(const std::function<bool()>& keepRunning) {
  // Listeners are polled in turn with a short wait, so a stop is noticed within a fraction of
  // a second without any wake-up channel.
  const int slice =
      listeners_.empty() ? 100 : std::max(10, 100 / static_cast<int>(listeners_.size()));
  while (keepRunning()) {
    if (listeners_.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(slice));
      continue;
    }
    for (std::size_t i = 0; i < listeners_.size(); ++i) {
      SocketHandle client = acceptConnection(listeners_[i], slice);
      if (client == kNoSocket) continue;
      // The indexes match because open() adds one listener per inbound, in order. Threads keep
      // this reference, so inbounds_ must not change while they run.
      const InboundSpec& inbound = inbounds_[i];
      if (!tracker_.enter(kMaxConnections)) {
        serviceLog(LogLevel::Warn, "inbound/" + inbound.type + "[" + inbound.tag +
                                       "]: too many connections, refused " + peerName(client));
        closeSocket(client);
        continue;
      }
      tracker_.add(client);
      try {
        std::thread([client, &inbound, this] {
          serveConnection(client, inbound, router_, tracker_);
          tracker_.leave();
        }).detach();
      } catch (const std::system_error&) {
        // Unregister before closing, or closeAll() could shut down a reused descriptor.
        tracker_.remove(client);
        tracker_.leave();
        closeSocket(client);
      }
    }
  }
}

bool ProxyServer::close() {
  for (SocketHandle listener : listeners_) closeSocket(listener);
  listeners_.clear();
  return tracker_.closeAll(2000);
}

}  // namespace nimbo::standin
