#include "tunnel_service/core_supervisor.h"

#include "tunnel_link/private_file.h"
#include "tunnel_link/protocol.h"
#include "tunnel_service/service_files.h"

namespace nimbo::tunnel {

CoreSupervisor::CoreSupervisor(SupervisorSettings settings)
    : settings_(std::move(settings)), lastMessage_(kServiceInitializedMessage) {}

CoreSupervisor::~CoreSupervisor() { Shutdown(); }

std::filesystem::path CoreSupervisor::DataFolderPath() const { return settings_.dataFolder; }

std::filesystem::path CoreSupervisor::LogFilePath() const {
  return settings_.dataFolder / "sing-box.log";
}

std::filesystem::path CoreSupervisor::ConfigCopyPath() const {
  return settings_.dataFolder / "sing-box-config.json";
}

bool CoreSupervisor::runningLocked() const { return core_ && !core_->HasEnded(); }

bool CoreSupervisor::mayActLocked(const CoreUser& user) const {
  return user.privileged || (!user.identity.empty() && user.identity == owner_);
}

std::string CoreSupervisor::StartCore(std::string_view config,
                                      const std::filesystem::path& corePath, const CoreUser& user) {
  std::lock_guard lock(mutex_);
  if (shutDown_) return ErrorReply("the service is stopping");
  if (runningLocked() && !mayActLocked(user)) return std::string(kForeignCoreReply);
  stopLocked(false);
  // From here on the last message and the log are this user's.
  owner_ = user.identity;

  if (std::string problem = PrepareServiceDataFolder(settings_.dataFolder); !problem.empty()) {
    lastMessage_ = problem;
    return ErrorReply(problem);
  }
  if (std::string problem = WritePrivateFile(ConfigCopyPath(), config); !problem.empty()) {
    lastMessage_ = problem;
    return ErrorReply(problem);
  }

  CoreLaunch launch;
  launch.program = corePath;
  launch.configPath = ConfigCopyPath();
  // The core keeps its cache and downloads in its working folder: the service's own, never the
  // installation.
  launch.workingFolder = settings_.dataFolder;
  launch.logPath = LogFilePath();
  launch.environment = settings_.coreEnvironment;
  unsigned long error = 0;
  core_ = CoreProcess::Start(launch, error);
  if (!core_) {
    RemoveFileQuietly(ConfigCopyPath());
    lastMessage_ = CoreStartFailureMessage(error);
    return ErrorReply(lastMessage_);
  }
  if (core_->WaitForEnd(settings_.startWatch)) {
    const unsigned long exitCode = core_->ExitCode();
    core_.reset();
    RemoveFileQuietly(ConfigCopyPath());
    lastMessage_ = EarlyExitReply(exitCode, ReadLogTail(kLogTailBytes));
    return lastMessage_;
  }
  lastMessage_ = kCoreStartedMessage;
  return std::string(kStartedReply);
}

void CoreSupervisor::stopLocked(bool removeConfigCopy) {
  if (core_) {
    core_->Terminate(settings_.terminateGrace);
    core_.reset();
  }
  if (removeConfigCopy) RemoveFileQuietly(ConfigCopyPath());
}

void CoreSupervisor::StopCore() {
  std::lock_guard lock(mutex_);
  stopLocked(true);
}

std::string CoreSupervisor::StopReply(const CoreUser& user) {
  std::lock_guard lock(mutex_);
  if (!mayActLocked(user)) {
    if (runningLocked()) return std::string(kForeignCoreReply);
    // Nothing runs: there is nothing to stop, and another user's record stays as it is.
    if (!owner_.empty()) return std::string(kStoppedReply);
  }
  stopLocked(true);
  lastMessage_ = kCoreStoppedMessage;
  return std::string(kStoppedReply);
}

bool CoreSupervisor::IsCoreRunning() {
  std::lock_guard lock(mutex_);
  return runningLocked();
}

std::string CoreSupervisor::StatusReply(const CoreUser& user) {
  std::lock_guard lock(mutex_);
  if (runningLocked()) return std::string(kRunningReply);
  if (mayActLocked(user)) return StoppedStatusReply(lastMessage_, ReadLogTail(kLogTailBytes));
  // Before any start the message is the service's own; the log may still be a former run's.
  return StoppedStatusReply(owner_.empty() ? lastMessage_ : std::string(), {});
}

void CoreSupervisor::Shutdown() {
  std::lock_guard lock(mutex_);
  shutDown_ = true;
  stopLocked(true);
}

std::string CoreSupervisor::ReadLogTail(std::size_t limit) const {
  return ReadFileTail(LogFilePath(), limit);
}

std::string CoreSupervisor::lastMessage() const {
  std::lock_guard lock(mutex_);
  return lastMessage_;
}

void CoreSupervisor::setLastMessage(std::string message) {
  std::lock_guard lock(mutex_);
  lastMessage_ = std::move(message);
}

long CoreSupervisor::CoreProcessId() const {
  std::lock_guard lock(mutex_);
  return core_ ? core_->ProcessId() : -1;
}

}  // namespace nimbo::tunnel
