// The service's whole persistent state: one JSON document in DIR/state.json, rewritten
// atomically (temporary file, fsync, rename) after every change.
//
// Document shape: {"format":1, "accounts":[account...], "outbox":[message...]}; the account
// members are described in accounts.h.
#pragma once

#include "support.h"

#include <filesystem>
#include <mutex>
#include <type_traits>
#include <utility>

namespace nimbo::testbed {

class ServiceState {
 public:
  explicit ServiceState(std::filesystem::path dataDir);

  // Creates the data folder when needed and reads an existing state file. Throws
  // std::runtime_error with a readable message when the file cannot be read or is not a
  // state document; nothing is written in that case.
  void load();

  // Runs `change` on a copy of the state and, when it returns normally, stores the copy and
  // makes it current; an exception leaves both the file and the memory state untouched.
  template <class Change>
  auto update(Change&& change) {
    std::lock_guard lock(mutex_);
    Json next = data_;
    if constexpr (std::is_void_v<decltype(change(next))>) {
      change(next);
      commit(std::move(next));
    } else {
      auto result = change(next);
      commit(std::move(next));
      return result;
    }
  }

  template <class Read>
  auto view(Read&& read) const {
    std::lock_guard lock(mutex_);
    return read(static_cast<const Json&>(data_));
  }

  const std::filesystem::path& file() const { return file_; }

  // Waits for a write in progress and blocks every later change; used right before the
  // process exits without waiting for its worker threads.
  void holdWrites() { mutex_.lock(); }

 private:
  void commit(Json next);
  void write(const Json& document) const;

  std::filesystem::path dataDir_;
  std::filesystem::path file_;
  mutable std::mutex mutex_;
  Json data_;
};

}  // namespace nimbo::testbed
