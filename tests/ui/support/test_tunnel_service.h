// The runner's side of the TUN mode as the runner sets it up, for tests of the real client: an
// installation with the tunnel service and the stand-in core, the fake systemctl and pkexec
// first on PATH, the service's socket and data folder in a temporary folder, and this process's
// tunnel channel pointed at them. Nothing runs until the client installs the service.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "core/tunnel_channel.h"
#include "tunnel/fake_system_tools.h"
#include "tunnel_bridge/link_tunnel_channel.h"

namespace nimbo::test {

class TestTunnelService {
 public:
  struct Options {
    // How long the fake pkexec waits before it runs the installer.
    std::chrono::seconds pkexecDelay{0};
    // How often the channel looks for the started service; the channel's own count when unset.
    std::optional<int> readinessRounds;
  };

  TestTunnelService() = default;
  ~TestTunnelService() { setTunnelChannel(nullptr); }
  TestTunnelService(const TestTunnelService&) = delete;
  TestTunnelService& operator=(const TestTunnelService&) = delete;

  void setUp(const Options& options) {
    namespace tt = nimbo::tunnel_test;
    installation.emplace(root.path() / "inst", tt::CorePlace::vendor);
    tools.emplace(root.path());
    if (options.pkexecDelay.count() > 0) tools->delayPkexec(options.pkexecDelay);
    const auto socket = root.path() / "run" / "tunnel.sock";
    tools->activate(env, socket, root.path() / "data");
    const auto runtime = root.path() / "runtime";
    std::filesystem::create_directory(runtime);
    std::filesystem::permissions(runtime, std::filesystem::perms(0700));
    env.set("XDG_RUNTIME_DIR", runtime.string());
    tunnel::TunnelChannelContext context;
    context.runnerFolder = installation->folder;
    context.serviceEndpoint = socket.string();
    context.alreadyPrivileged = false;
    if (options.readinessRounds) context.readinessRounds = *options.readinessRounds;
    setTunnelChannel(std::make_shared<LinkTunnelChannel>(context));
  }

  // In this order: the fakes stop the service before the folders and variables go.
  tunnel_test::TempDir root;
  tunnel_test::ScopedEnv env;
  std::optional<tunnel_test::Installation> installation;
  std::optional<tunnel_test::FakeSystemTools> tools;
};

}  // namespace nimbo::test
