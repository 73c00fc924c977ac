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

std::string CoreSupervisor::StartCore(std::string_view config,
                                      const std::filesystem::path& corePath) {
  std::lock_guard lock(mutex_);
  if (shutDown_) return ErrorReply("the service is stopping");
  stopLocked(false);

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
  launch.workingFolder = corePath.parent_path();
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

bool CoreSupervisor::IsCoreRunning() {
  std::lock_guard lock(mutex_);
  return core_ && !core_->HasEnded();
}

std::string CoreSupervisor::StatusReply() {
  std::lock_guard lock(mutex_);
  if (core_ && !core_->HasEnded()) return std::string(kRunningReply);
  return StoppedStatusReply(lastMessage_, ReadLogTail(kLogTailBytes));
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
