// The core process as the fuzzed tunnel service sees it, without a process: a fuzzer must not
// start a program for each input, and the service's decisions do not depend on what the core
// does beyond running or having ended. A core whose configuration mentions "fake-core-exit" ends
// at once, as a core that rejects its configuration would.

#include <fstream>
#include <iterator>
#include <string>

#include "tunnel_service/core_process.h"

namespace nimbo::tunnel {

struct CoreProcess::Handle {
  long processId = 0;
  bool ended = false;
};

std::unique_ptr<CoreProcess> CoreProcess::start(const CoreLaunch& launch, unsigned long& error) {
  static long nextProcessId = 1000;
  std::ifstream file(launch.configPath, std::ios::binary);
  if (!file) {
    error = 2;
    return nullptr;
  }
  const std::string config{std::istreambuf_iterator<char>(file), {}};
  auto handle = std::make_unique<Handle>();
  handle->processId = ++nextProcessId;
  handle->ended = config.find("fake-core-exit") != std::string::npos;
  return std::unique_ptr<CoreProcess>(new CoreProcess(std::move(handle)));
}

CoreProcess::CoreProcess(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}

CoreProcess::~CoreProcess() = default;

bool CoreProcess::hasEnded() { return handle_->ended; }

bool CoreProcess::waitForEnd(std::chrono::milliseconds) { return handle_->ended; }

unsigned long CoreProcess::exitCode() const { return handle_->ended ? 1 : 0; }

void CoreProcess::terminate(std::chrono::milliseconds) { handle_->ended = true; }

long CoreProcess::processId() const { return handle_->processId; }

std::string coreStartFailureMessage(unsigned long error) {
  return "posix_spawn failed (errno " + std::to_string(error) + ")";
}

}  // namespace nimbo::tunnel
