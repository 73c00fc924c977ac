// The tunnel service's handling of requests, a few in a row from different users, against its
// real supervisor over a core that is never started (fake_core_process.cpp).
//
// The input is a sequence of steps separated by lines "===". A step is a line naming the caller
// ("root", "uid N" or anything else for a caller that cannot be told), the request up to a line
// "---", and after it the contents of the caller's file "/fuzz/config.json". In the request a
// line "@core" stands for the installation's core program.
//
// What must hold: every reply begins "ok" or "error" and is UTF-8 text without control
// characters besides line feeds, whatever the request held (the runner shows it); a core that was
// started runs on a configuration that the guard passes unchanged; and nobody but its owner or a
// privileged caller stops or replaces a running core.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "fuzz_check.h"
#include "tunnel_link/config_guard.h"
#include "tunnel_link/protocol.h"
#include "tunnel_link/request_server.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_service/core_supervisor.h"
#include "tunnel_service/request_handler.h"

namespace {

using namespace nimbo::tunnel;

constexpr std::string_view kConfigPath = "/fuzz/config.json";
constexpr int kMostSteps = 12;

std::filesystem::path& ScratchFolder() {
  static std::filesystem::path folder;
  return folder;
}

// A caller as the request server describes one; its only file is the step's configuration.
class FuzzCaller : public Caller {
 public:
  FuzzCaller(std::string_view line, std::string_view file) : file_(file) {
    if (line == "root") {
      uid_ = 0;
    } else if (line.rfind("uid ", 0) == 0 && line.size() > 4 && line.size() <= 9 &&
               line.find_first_not_of("0123456789", 4) == std::string_view::npos) {
      uid_ = std::stoul(std::string(line.substr(4)));
    }
  }
  std::string describe() const override { return identity() + " (fuzz)"; }
  std::string identity() const override {
    return uid_ ? "uid " + std::to_string(*uid_) : std::string();
  }
  bool privileged() const override { return uid_ == 0ul; }
  std::optional<unsigned long> userId() const override { return uid_; }
  std::string userName() const override {
    return uid_ ? "user" + std::to_string(*uid_) : std::string();
  }
  CallerFile readFile(const std::string& path, std::size_t maxBytes) const override {
    if (path != kConfigPath) return {{}, "no such file"};
    if (file_.size() > maxBytes) return {{}, "file too large"};
    return {std::string(file_), {}};
  }

 private:
  std::optional<unsigned long> uid_;
  std::string_view file_;
};

std::string WithCorePath(std::string_view request, const std::string& corePath) {
  std::string out;
  while (!request.empty()) {
    const std::size_t end = std::min(request.find('\n'), request.size());
    const std::string_view line = request.substr(0, end);
    out += line == "@core" ? std::string_view(corePath) : line;
    if (end < request.size()) out += '\n';
    request.remove_prefix(std::min(end + 1, request.size()));
  }
  return out;
}

// UTF-8 text whose only control character is the line feed.
bool IsReplyText(std::string_view reply) {
  for (std::size_t i = 0; i < reply.size();) {
    const auto lead = static_cast<unsigned char>(reply[i]);
    if (lead < 0x80) {
      if ((lead < 0x20 && lead != '\n') || lead == 0x7F) return false;
      ++i;
      continue;
    }
    const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (length == 0 || lead > 0xF4 || i + length > reply.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(reply[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), {}};
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/nimbo-fuzz-tunnel-XXXXXX";
  if (!mkdtemp(folder)) return 1;
  ScratchFolder() = folder;
  std::filesystem::create_directories(ScratchFolder() / "install");
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(ScratchFolder(), ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path install = ScratchFolder() / "install";
  const std::string corePath = coreProgramCandidates(install).front().string();
  SupervisorSettings settings;
  settings.dataFolder = ScratchFolder() / "data";
  // The fake core has started or ended the moment it is launched: no watch to wait out.
  settings.startWatch = std::chrono::milliseconds(0);
  settings.readyLimit = std::chrono::milliseconds(0);
  CoreSupervisor supervisor(settings);
  TunnelRequestHandler handler(supervisor, install);

  // Who started the core that runs now, by the replies seen.
  std::string owner;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int step = 0; step < kMostSteps && !rest.empty(); ++step) {
    const auto [stepText, next] = nimbo::fuzz::SplitAtLine(rest, "===");
    rest = next;
    const auto [head, file] = nimbo::fuzz::SplitAtLine(stepText, "---");
    const std::size_t lineEnd = std::min(head.find('\n'), head.size());
    const FuzzCaller caller(head.substr(0, lineEnd), file);
    const std::string request =
        WithCorePath(head.substr(std::min(lineEnd + 1, head.size())), corePath);

    const long before = supervisor.coreProcessId();
    const bool wasRunning = supervisor.isCoreRunning();
    const std::string reply = handler.handleRequest(caller, request);
    FUZZ_CHECK(isOkReply(reply) || reply.rfind("error\n", 0) == 0, reply);
    FUZZ_CHECK(IsReplyText(reply), reply);

    const bool mayAct = caller.privileged() || (!owner.empty() && caller.identity() == owner);
    if (wasRunning && !mayAct) {
      FUZZ_CHECK(supervisor.coreProcessId() == before && supervisor.isCoreRunning(),
                 "a core was stopped or replaced by " + caller.describe() + ": " + reply);
    }
    if (reply == kStartedReply) {
      owner = caller.identity();
      const std::string written = ReadWhole(supervisor.configCopyPath());
      const auto again = guardCoreConfig(
          written, GuardOptions{GuardPolicy::refuse, caller.userId(), caller.userName()});
      FUZZ_CHECK(again.refused.empty(),
                 "the core runs on a refused configuration: " + again.refused + "\n" + written);
      FUZZ_CHECK(again.config == written, written);
    }
    if (!supervisor.isCoreRunning()) owner.clear();
  }
  return 0;
}
