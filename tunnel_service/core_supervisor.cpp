#include "tunnel_service/core_supervisor.h"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "tunnel_link/private_file.h"
#include "tunnel_link/protocol.h"
#include "tunnel_service/service_files.h"

namespace nimbo::tunnel {

CoreSupervisor::CoreSupervisor(SupervisorSettings settings)
    : settings_(std::move(settings)), lastMessage_(kServiceInitializedMessage) {}

CoreSupervisor::~CoreSupervisor() { shutdown(); }

std::filesystem::path CoreSupervisor::dataFolderPath() const { return settings_.dataFolder; }

std::filesystem::path CoreSupervisor::logFilePath() const {
  return settings_.dataFolder / "sing-box.log";
}

std::filesystem::path CoreSupervisor::configCopyPath() const {
  return settings_.dataFolder / "sing-box-config.json";
}

bool CoreSupervisor::runningLocked() const { return core_ && !core_->hasEnded(); }

bool CoreSupervisor::mayActLocked(const CoreUser& user) const {
  return user.privileged || (!user.identity.empty() && user.identity == owner_);
}

namespace {

// Whether the core will print its "sing-box started" line to its output: its log is on, at
// info level or below, and goes to the standard streams.
bool logsStartedLine(std::string_view config) {
  const nlohmann::json parsed = nlohmann::json::parse(config, nullptr, false);
  if (!parsed.is_object()) return false;
  const auto log = parsed.find("log");
  if (log == parsed.end()) return true;  // the core's default: info, to the standard streams
  if (!log->is_object()) return false;
  const auto disabled = log->find("disabled");
  if (disabled != log->end() && !(disabled->is_boolean() && !disabled->get<bool>())) return false;
  if (log->contains("output")) return false;
  const auto level = log->find("level");
  if (level == log->end()) return true;
  if (!level->is_string()) return false;
  const std::string name = level->get<std::string>();
  return name == "trace" || name == "debug" || name == "info";
}

// Whether the log file holds the core's "sing-box started" line (it is written within the
// first lines of a run, so the start of the file is enough).
bool logSaysStarted(const std::filesystem::path& log) {
  std::ifstream in(log, std::ios::binary);
  std::string head(std::size_t{64} * 1024, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  return head.find("sing-box started") != std::string::npos;
}

}  // namespace

std::string CoreSupervisor::startCore(std::string_view config,
                                      const std::filesystem::path& corePath, const CoreUser& user) {
  std::lock_guard operation(operations_);
  std::unique_ptr<CoreProcess> previous;
  {
    std::lock_guard lock(mutex_);
    if (shutDown_) return errorReply("the service is stopping");
    if (runningLocked() && !mayActLocked(user)) return std::string(kForeignCoreReply);
    previous = std::move(core_);
    // From here on the last message and the log are this user's.
    owner_ = user.identity;
  }
  // The earlier core may take its whole grace to end; status requests are answered meanwhile.
  if (previous) previous->terminate(settings_.terminateGrace);
  previous.reset();

  const auto fail = [this](const std::string& problem) {
    std::lock_guard lock(mutex_);
    lastMessage_ = problem;
    return errorReply(problem);
  };
  if (std::string problem = prepareServiceDataFolder(settings_.dataFolder); !problem.empty()) {
    return fail(problem);
  }
  if (std::string problem = writePrivateFile(configCopyPath(), config); !problem.empty()) {
    return fail(problem);
  }

  CoreLaunch launch;
  launch.program = corePath;
  launch.configPath = configCopyPath();
  // The core keeps its cache and downloads in its working folder: the service's own, never the
  // installation.
  launch.workingFolder = settings_.dataFolder;
  launch.logPath = logFilePath();
  launch.environment = settings_.coreEnvironment;
  unsigned long error = 0;
  std::unique_ptr<CoreProcess> launched = CoreProcess::start(launch, error);
  if (!launched) {
    removeFileQuietly(configCopyPath());
    return fail(coreStartFailureMessage(error));
  }
  {
    std::lock_guard lock(mutex_);
    core_ = std::move(launched);
  }
  if (!watchStart(logsStartedLine(config))) {
    std::unique_ptr<CoreProcess> ended;
    {
      std::lock_guard lock(mutex_);
      ended = std::move(core_);
    }
    removeFileQuietly(configCopyPath());
    std::string reply = earlyExitReply(ended->exitCode(), readLogTail(kLogTailBytes));
    std::lock_guard lock(mutex_);
    lastMessage_ = reply;
    return reply;
  }
  std::lock_guard lock(mutex_);
  lastMessage_ = kCoreStartedMessage;
  return std::string(kStartedReply);
}

bool CoreSupervisor::watchStart(bool waitForStartedLine) {
  const auto launchedAt = std::chrono::steady_clock::now();
  const auto watchEnd = launchedAt + settings_.startWatch;
  const auto readyEnd = launchedAt + std::max(settings_.startWatch, settings_.readyLimit);
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (core_->hasEnded()) return false;
    }
    const auto now = std::chrono::steady_clock::now();
    if (now >= watchEnd &&
        (!waitForStartedLine || now >= readyEnd || logSaysStarted(logFilePath()))) {
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

void CoreSupervisor::endCore() {
  std::unique_ptr<CoreProcess> core;
  {
    std::lock_guard lock(mutex_);
    core = std::move(core_);
  }
  if (core) core->terminate(settings_.terminateGrace);
}

void CoreSupervisor::stopCore() {
  std::lock_guard operation(operations_);
  endCore();
  removeFileQuietly(configCopyPath());
}

std::string CoreSupervisor::stopReply(const CoreUser& user) {
  // Another user's stop is answered at once, without waiting for a start in progress.
  const auto refusal = [&]() -> std::optional<std::string> {
    std::lock_guard lock(mutex_);
    if (mayActLocked(user)) return std::nullopt;
    if (runningLocked()) return std::string(kForeignCoreReply);
    // Nothing runs: there is nothing to stop, and another user's record stays as it is.
    if (!owner_.empty()) return std::string(kStoppedReply);
    return std::nullopt;
  };
  if (auto reply = refusal()) return *reply;
  std::lock_guard operation(operations_);
  // A start by someone else may have come between.
  if (auto reply = refusal()) return *reply;
  endCore();
  removeFileQuietly(configCopyPath());
  std::lock_guard lock(mutex_);
  lastMessage_ = kCoreStoppedMessage;
  return std::string(kStoppedReply);
}

bool CoreSupervisor::isCoreRunning() {
  std::lock_guard lock(mutex_);
  return runningLocked();
}

std::string CoreSupervisor::statusReply(const CoreUser& user) {
  std::lock_guard lock(mutex_);
  if (runningLocked()) return std::string(kRunningReply);
  if (mayActLocked(user)) return stoppedStatusReply(lastMessage_, readLogTail(kLogTailBytes));
  // Before any start the message is the service's own; the log may still be a former run's.
  return stoppedStatusReply(owner_.empty() ? lastMessage_ : std::string(), {});
}

void CoreSupervisor::shutdown() {
  {
    // Later starts are refused at once, even those waiting for a start in progress.
    std::lock_guard lock(mutex_);
    shutDown_ = true;
  }
  std::lock_guard operation(operations_);
  endCore();
  removeFileQuietly(configCopyPath());
}

std::string CoreSupervisor::readLogTail(std::size_t limit) const {
  return readFileTail(logFilePath(), limit);
}

std::string CoreSupervisor::lastMessage() const {
  std::lock_guard lock(mutex_);
  return lastMessage_;
}

void CoreSupervisor::setLastMessage(std::string message) {
  std::lock_guard lock(mutex_);
  lastMessage_ = std::move(message);
}

long CoreSupervisor::coreProcessId() const {
  std::lock_guard lock(mutex_);
  return core_ ? core_->processId() : -1;
}

}  // namespace nimbo::tunnel
