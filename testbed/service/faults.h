// Injected faults: "the next N requests of METHOD PATH answer STATUS with BODY" and "wait
// N ms before answering". Faults live in memory only and never apply to /testbed/ paths.
#pragma once

#include "support.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace nimbo::testbed {

struct Fault {
  std::string method;         // upper case, or "*" for any
  std::string path;           // exact path, or a prefix when it ends with "*"
  std::optional<int> status;  // none: only the stall, then the normal reply
  std::string body;           // bytes as they are sent
  std::string contentType;
  std::string location;  // a Location header, for a redirect; none when empty
  int stallMs = 0;
  int remaining = 1;
};

class Faults {
 public:
  // Reads a control request {"method", "path", "status", "body", "body_base64", "repeat",
  // "content_type", "location", "stall_ms", "times"}; throws ApiError on bad members.
  static Fault fromRequest(const Json& request);

  void add(Fault fault);
  void clear();
  // The first fault that matches, counted as used; none when no fault matches.
  std::optional<Fault> take(const std::string& method, const std::string& path);
  Json describe() const;
  // Waits up to `ms` milliseconds for every fault to be used up (or cleared, or the service to
  // stop); the faults left, as describe() lists them.
  Json describeOnceUsed(int ms);

  // Waits `ms` milliseconds unless the service stops first.
  void stall(int ms);
  void stop();

 private:
  Json describeLocked() const;

  mutable std::mutex mutex_;
  std::condition_variable changed_;  // a fault used up, the list cleared, or the stop
  bool stopping_ = false;
  std::deque<Fault> faults_;
};

}  // namespace nimbo::testbed
