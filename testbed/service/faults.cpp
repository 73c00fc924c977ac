/*
 * Turns control requests into faults, queues them in memory and hands them out to matching
 * requests until their counts run out. fromRequest does the checking and builds the complete body
 * up front, so take only has to search, copy and count down. One mutex guards both the queue and
 * the stop flag. One condition variable serves two kinds of waiter, those waiting for an empty
 * queue and those sitting out a stall, so each rechecks its own condition when woken. Once stop
 * has run, both kinds of wait end at once.
 */
#include "faults.h"

#include <chrono>
#include <regex>

namespace nimbo::testbed {

namespace {

constexpr std::size_t kMaxBody = 256u << 20;
constexpr int kMaxStallMs = 10 * 60 * 1000;

// Changes ASCII letters only, whatever the locale.
std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// The charset named in a content type ("application/json; charset=gbk" gives "gbk").
std::string charsetOf(const std::string& contentType) {
  // Static, so the expression is compiled once. The value ends at a quote, semicolon or space:
  // `charset="GBK"; x=1` gives "gbk".
  static const std::regex pattern(R"(;\s*charset\s*=\s*"?([^";\s]+))", std::regex::icase);
  std::smatch match;
  if (std::regex_search(contentType, match, pattern)) return toLower(match[1].str());
  return {};
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') {
    return path.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return pattern == path;
}

}  // namespace

Fault Faults::fromRequest(const Json& request) {
  Fault fault;
  fault.method = upper(optionalString(request, "method").value_or("*"));
  fault.path = requireString(request, "path");
  if (fault.path.empty() || (fault.path.front() != '/' && fault.path != "*")) {
    invalidRequest("\"path\" must start with /");
  }
  if (fault.path.rfind("/testbed/", 0) == 0) invalidRequest("control paths cannot fail");
  if (auto status = optionalInteger(request, "status")) {
    if (*status < 100 || *status > 599) invalidRequest("\"status\" must be 100 to 599");
    fault.status = static_cast<int>(*status);
  }
  fault.contentType = optionalString(request, "content_type").value_or("application/json");
  fault.location = optionalString(request, "location").value_or("");
  if (fault.location.find_first_of("\r\n") != std::string::npos) {
    invalidRequest("\"location\" must be one line");
  }

  auto text = optionalString(request, "body");
  auto base64 = optionalString(request, "body_base64");
  if (text && base64) invalidRequest("give \"body\" or \"body_base64\", not both");
  if (base64) {
    auto bytes = decodeBase64(*base64);
    if (!bytes) invalidRequest("\"body_base64\" is not base64");
    fault.body = std::move(*bytes);
  } else if (text) {
    // JSON text arrives as UTF-8, so it is converted only when the content type names another
    // charset. Bytes from "body_base64" are left as they are.
    std::string charset = charsetOf(fault.contentType);
    bool utf8 = charset.empty() || charset == "utf-8" || charset == "utf8";
    fault.body = utf8 ? *text : encodeCharset(*text, charset);
  }
  std::int64_t repeat = optionalInteger(request, "repeat").value_or(1);
  if (repeat < 0) invalidRequest("\"repeat\" must not be negative");
  // Dividing avoids an overflow that multiplying could cause: a 1 MiB body may repeat 256 times,
  // and 257 is refused. The empty() test also prevents a division by zero.
  if (!fault.body.empty() && static_cast<std::uint64_t>(repeat) > kMaxBody / fault.body.size()) {
    invalidRequest("the repeated body would exceed 256 MiB");
  }
  std::string one = std::move(fault.body);
  // A moved-from string has unspecified content, so it is cleared before appending. With "repeat"
  // 0 the body stays empty.
  fault.body.clear();
  fault.body.reserve(one.size() * static_cast<std::size_t>(repeat));
  for (std::int64_t i = 0; i < repeat; ++i) fault.body += one;

  std::int64_t stall = optionalInteger(request, "stall_ms").value_or(0);
  if (stall < 0 || stall > kMaxStallMs) invalidRequest("\"stall_ms\" must be 0 to 600000");
  fault.stallMs = static_cast<int>(stall);
  std::int64_t times = optionalInteger(request, "times").value_or(1);
  if (times < 1 || times > 1000000) invalidRequest("\"times\" must be 1 to 1000000");
  fault.remaining = static_cast<int>(times);
  if (!fault.status && fault.stallMs == 0)
    invalidRequest("a fault needs \"status\" or \"stall_ms\"");
  return fault;
}

void Faults::add(Fault fault) {
  std::lock_guard lock(mutex_);
  faults_.push_back(std::move(fault));
}

void Faults::clear() {
  {
    std::lock_guard lock(mutex_);
    faults_.clear();
  }
  changed_.notify_all();
}

// The fault added first wins when several match. The caller gets a copy, because the entry may be
// erased here: with "times" 2 the first call leaves 1 and the second removes it. Waiters are
// notified only on removal, as a lower count cannot empty the queue.
std::optional<Fault> Faults::take(const std::string& method, const std::string& path) {
  std::unique_lock lock(mutex_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if ((it->method == "*" || it->method == method) && pathMatches(it->path, path)) {
      Fault used = *it;
      if (--it->remaining <= 0) {
        faults_.erase(it);
        lock.unlock();
        changed_.notify_all();
      }
      return used;
    }
  }
  return std::nullopt;
}

Json Faults::describe() const {
  std::lock_guard lock(mutex_);
  return describeLocked();
}

Json Faults::describeOnceUsed(int ms) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, std::chrono::milliseconds(ms),
                    [this] { return faults_.empty() || stopping_; });
  return describeLocked();
}

// The caller must hold mutex_. It is not recursive, so describeOnceUsed calls this and not
// describe().
Json Faults::describeLocked() const {
  Json list = Json::array();
  for (const Fault& fault : faults_) {
    Json entry{{"method", fault.method},
               {"path", fault.path},
               {"status", fault.status ? Json(*fault.status) : Json()},
               {"body_bytes", fault.body.size()},
               {"content_type", fault.contentType},
               {"location", fault.location},
               {"stall_ms", fault.stallMs},
               {"times", fault.remaining}};
    list.push_back(std::move(entry));
  }
  return list;
}

void Faults::stall(int ms) {
  std::unique_lock lock(mutex_);
  // A notification about used-up faults wakes this too, but the predicate sends it back to wait
  // for the remaining time.
  changed_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

void Faults::stop() {
  {
    std::lock_guard lock(mutex_);
    // Set under the lock, so a waiter cannot miss the change between testing its predicate and
    // going to sleep.
    stopping_ = true;
  }
  changed_.notify_all();
}

}  // namespace nimbo::testbed
