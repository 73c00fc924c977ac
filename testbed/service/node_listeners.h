// The loopback "servers" behind the node outbounds. A reachable node gets a TCP listener on
// 127.0.0.1 that accepts every connection and closes it at once, so latency probes measure a
// real connect; an unreachable node gets a port held by a socket that is bound but never
// listens, so connects are refused and no other program can take the port and answer on it.
// Ports are given out on first use and stay fixed while the service runs.
#pragma once

#include "support.h"

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace nimbo::testbed {

class NodeListeners {
 public:
  NodeListeners();
  ~NodeListeners();
  NodeListeners(const NodeListeners&) = delete;
  NodeListeners& operator=(const NodeListeners&) = delete;

  // The port that the node `tag` points at; opens the listener (or holds a refusing port) on
  // first use. Throws std::runtime_error when no socket can be made.
  int port(const std::string& tag, bool reachable);

  // [{"tag","reachable","port"}] of every port given out so far.
  Json describe() const;

  // Closes every socket and ends the accept thread; called by the destructor too.
  void stop();

 private:
  void acceptLoop();
  int openListener();
  int refusingPort();

  mutable std::mutex mutex_;
  std::map<std::pair<std::string, bool>, int> ports_;
  std::vector<int> listeners_;
  std::vector<int> refusing_;  // bound, never listening
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace nimbo::testbed
