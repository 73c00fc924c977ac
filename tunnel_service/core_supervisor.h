// The one core process the service runs: started on the service's own copy of a configuration,
// with its output in the log file of the data folder, watched for 900 ms and until it says it has
// started, stopped on request, on the next start and when the service stops. Requests and the
// service's stop arrive on different threads: one lock puts the starts and stops in a row, and a
// second, held only for moments, guards the record of the core, so that a status is answered
// while a start is still being watched.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "tunnel_service/core_process.h"

namespace nimbo::tunnel {

struct SupervisorSettings {
  std::filesystem::path dataFolder;
  // The core's whole environment ("NAME=value" each).
  std::vector<std::string> coreEnvironment;
  // How long a new core must survive to count as started, and how long a core may take to end
  // after it was asked to.
  std::chrono::milliseconds startWatch{900};
  std::chrono::milliseconds terminateGrace{5000};
  // How long, from the launch, a start waits for the core's "sing-box started" line when its
  // configuration logs at info level or below: the routes are in place only once the core has
  // said so. A core still running when this passes counts as started.
  std::chrono::milliseconds readyLimit{8000};
};

// Who asks for something to be done to the core.
struct CoreUser {
  // "uid 1000" / the user's SID; empty when unknown.
  std::string identity;
  // root / LocalSystem or an administrator.
  bool privileged = false;
};

// The reply to a start, stop or status from a user who is not allowed to act on the core that
// another user started.
inline constexpr std::string_view kForeignCoreReply =
    "error\nthe tunnel was started by another user";

// The core belongs to the user whose start created it: only that user, or a privileged one, may
// replace or stop it, or read its last message and log. Anyone may learn whether it runs.
class CoreSupervisor {
 public:
  explicit CoreSupervisor(SupervisorSettings settings);
  ~CoreSupervisor();

  // Ends any earlier core, writes `config` as the service's configuration copy, starts
  // `corePath run -c <copy>` with the data folder as its working folder, watches it for the
  // start watch and until its log says it has started (see readyLimit), and returns the reply of a
  // "start": "ok\nstarted", the early-exit reply with the exit code and log tail, or the process
  // creation failure. A core of another user that still runs is left alone and the start is refused
  // (kForeignCoreReply) unless `user` is privileged.
  std::string startCore(std::string_view config, const std::filesystem::path& corePath,
                        const CoreUser& user);
  // The "stop" reply: stops the core of `user` (or any, for a privileged user) and answers
  // "ok\nstopped"; a running core of someone else is left alone and kForeignCoreReply returned.
  std::string stopReply(const CoreUser& user);
  // Ends the core if it runs and forgets it; the configuration copy is removed.
  void stopCore();
  // Whether the recorded core still runs.
  bool isCoreRunning();
  // The "status" reply: "ok\nrunning", or "ok\nstopped\n" with the last message and log tail;
  // a user who may not read them gets both empty.
  std::string statusReply(const CoreUser& user);
  // Stops the core for good: later starts are refused.
  void shutdown();

  std::string readLogTail(std::size_t limit) const;
  std::string lastMessage() const;
  void setLastMessage(std::string message);

  std::filesystem::path dataFolderPath() const;
  std::filesystem::path logFilePath() const;
  std::filesystem::path configCopyPath() const;
  // Process id of the recorded core, or -1.
  long coreProcessId() const;

 private:
  // Takes the recorded core out of the record and ends it outside the record's lock.
  void endCore();
  // Waits for the launched core to count as started; false when it ended first.
  bool watchStart(bool waitForStartedLine);
  bool runningLocked() const;
  bool mayActLocked(const CoreUser& user) const;

  const SupervisorSettings settings_;
  // Held by a start or a stop from beginning to end (they may wait for a core for seconds).
  std::mutex operations_;
  // Held for moments: the record below, and every look at the process.
  mutable std::mutex mutex_;
  std::unique_ptr<CoreProcess> core_;
  std::string lastMessage_;
  // Identity of the user whose start made the current core, last message and log.
  std::string owner_;
  bool shutDown_ = false;
};

}  // namespace nimbo::tunnel
