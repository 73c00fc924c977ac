/*
 * Keeps the service's data as one JSON document, in memory and in state.json. Loading reads the
 * file or creates an empty one; a commit writes the new document to disk before replacing the one
 * in memory, so a failed write leaves memory unchanged. Only load takes the mutex itself, so
 * callers of commit must already hold it.
 */
#include "service_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace nimbo::testbed {

namespace {

constexpr int kFormat = 1;

Json emptyDocument() {
  return Json{{"format", kFormat}, {"accounts", Json::array()}, {"outbox", Json::array()}};
}

// Reads errno, so build the error before cleanup calls such as close or unlink can change it.
std::runtime_error systemError(const std::string& what, const std::filesystem::path& path) {
  return std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

// file_ is built from dataDir_, so dataDir_ must be declared first in the class.
ServiceState::ServiceState(std::filesystem::path dataDir)
    : dataDir_(std::move(dataDir)), file_(dataDir_ / "state.json"), data_(emptyDocument()) {}

void ServiceState::load() {
  std::error_code error;
  std::filesystem::create_directories(dataDir_, error);
  if (error) {
    throw std::runtime_error("cannot create data folder " + dataDir_.string() + ": " +
                             error.message());
  }
  if (!std::filesystem::exists(file_)) {
    std::lock_guard lock(mutex_);
    data_ = emptyDocument();
    write(data_);
    return;
  }
  std::ifstream in(file_, std::ios::binary);
  if (!in) throw systemError("cannot open", file_);
  std::stringstream text;
  text << in.rdbuf();
  // With exceptions off, bad JSON comes back as a discarded value.
  Json document = Json::parse(text.str(), nullptr, false);
  if (document.is_discarded() || !document.is_object()) {
    throw std::runtime_error(file_.string() + " is not a JSON object; fix or remove it");
  }
  if (document.value("format", 0) != kFormat || !document.contains("accounts") ||
      !document["accounts"].is_array()) {
    throw std::runtime_error(file_.string() + " is not a state file of this service (format " +
                             std::to_string(kFormat) + ")");
  }
  // Unlike accounts, a missing outbox is replaced by an empty one.
  if (!document.contains("outbox") || !document["outbox"].is_array()) {
    document["outbox"] = Json::array();
  }
  std::lock_guard lock(mutex_);
  data_ = std::move(document);
}

void ServiceState::commit(Json next) {
  if (next == data_) return;
  write(next);
  data_ = std::move(next);
}

void ServiceState::write(const Json& document) const {
  // Invalid UTF-8 is replaced instead of making dump throw.
  std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace);
  text.push_back('\n');
  std::filesystem::path temporary = file_;
  temporary += ".tmp";
  int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) throw systemError("cannot write", temporary);
  std::size_t written = 0;
  while (written < text.size()) {
    // A write may be partial: after 4096 of 10000 bytes, the next starts at offset 4096.
    ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      auto failure = systemError("cannot write", temporary);
      ::close(fd);
      ::unlink(temporary.c_str());
      throw failure;
    }
    written += static_cast<std::size_t>(n);
  }
  // Flushing before the rename keeps state.json from naming data not yet on disk.
  bool flushed = ::fsync(fd) == 0;
  int flushError = errno;
  bool closed = ::close(fd) == 0;
  if (!flushed || !closed) {
    if (!flushed) errno = flushError;
    auto failure = systemError("cannot flush", temporary);
    ::unlink(temporary.c_str());
    throw failure;
  }
  if (::rename(temporary.c_str(), file_.c_str()) != 0) {
    auto failure = systemError("cannot replace", file_);
    ::unlink(temporary.c_str());
    throw failure;
  }
}

}  // namespace nimbo::testbed
