// The runner's tunnel channel handler: every method, its maps and its errors, against the real
// service in console mode, a scripted in-process server where the exact bytes on the wire matter,
// and the installation path through the fake pkexec and systemctl of fake_system_tools.h.
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include <unistd.h>

#include "fake_system_tools.h"
#include "tunnel_link/request_server.h"
#include "tunnel_link/tunnel_channel.h"
#include "tunnel_link/tunnel_paths.h"

namespace nimbo::tunnel_test {
namespace {

using tunnel::ChannelValue;

// Keeps the handler's answer so a test can read it after the call. All three kinds raise the same
// counter, so a method that answers twice, or not at all, is caught by the check in Call().
struct RecordedAnswer : tunnel::ChannelAnswer {
  void success(const ChannelValue& answer) override {
    ++calls;
    kind = "success";
    value = answer;
  }
  void error(const std::string& errorCode, const std::string& errorMessage) override {
    ++calls;
    kind = "error";
    code = errorCode;
    message = errorMessage;
  }
  void notImplemented() override {
    ++calls;
    kind = "notImplemented";
  }
  int calls = 0;
  std::string kind;
  ChannelValue value;
  std::string code;
  std::string message;
};

const std::string kModeLabel = "Windows Service TUN 模式";

class TunnelChannelTest : public testing::Test {
 protected:
  void SetUp() override {
    installation.emplace(temp.path() / "inst", CorePlace::vendor);
    tools.emplace(temp.path());
    tools->activate(env, Socket(), temp.path() / "data");
    fs::create_directory(runtime);
    // The mode is set explicitly because create_directory leaves it to the umask. A runtime folder
    // open to others is passed over for the cache folder, and ConfigFile() would then point at the
    // wrong place.
    fs::permissions(runtime, fs::perms(0700));
    env.set("XDG_RUNTIME_DIR", runtime.string());
    context.runnerFolder = installation->folder;
    context.serviceEndpoint = Socket().string();
    // As an ordinary user: installing goes through (the fake) pkexec.
    context.alreadyPrivileged = false;
  }

  // Has to stay the same path that ConsoleService builds from its root, run/tunnel.sock, because
  // the handler and the service meet only through it.
  fs::path Socket() const { return temp.path() / "run" / "tunnel.sock"; }
  fs::path ConfigFile() const { return runtime / "NimboClient" / "sing-box-config.json"; }

  // The answer lives on this function's stack, so the handler must have answered by the time it
  // returns; the count of 1 checks that. Leaving out the argument passes a default-made value,
  // which is the "no argument" case.
  RecordedAnswer Call(const std::string& method, const ChannelValue& argument = {}) {
    RecordedAnswer answer;
    tunnel::handleTunnelCall(context, method, argument, answer);
    EXPECT_EQ(answer.calls, 1);
    return answer;
  }

  // The config entry is the configuration text itself, not a path. The handler writes it to
  // ConfigFile() and hands the service that path.
  ChannelValue StartArguments(const std::string& tag = "hk-1") const {
    return ChannelValue::Map{{"config", ValidCoreConfig()}, {"selectedNodeTag", tag}};
  }

  void StartConsoleService(std::vector<std::string> env = {}) {
    env.push_back("NIMBO_TUNNEL_CORE_ENV=NIMBO_STANDIN_EXIT_CODE,NIMBO_STANDIN_OUTPUT");
    service.emplace(*installation, temp.path(), env);
    // A failed ASSERT leaves only this helper, and it requires a void return type. The calling
    // test is marked failed but goes on to its next statement.
    ASSERT_TRUE(service->start()) << service->serviceLog();
  }

  // The order matters at the end of a test, since members are destroyed in reverse: the service is
  // stopped first, then the fake tools and the installation go, then the environment is restored,
  // and the folder holding all their files is removed last.
  TempDir temp;
  ScopedEnv env;
  fs::path runtime = temp.path() / "runtime";
  std::optional<Installation> installation;
  std::optional<FakeSystemTools> tools;
  std::optional<ConsoleService> service;
  tunnel::TunnelChannelContext context;
};

// A scripted service on a real socket: records each request and answers with `reply`.
class ScriptedService {
 public:
  // A service that takes each request and answers `reply`, or never answers while `silent`.
  ScriptedService(const fs::path& socket, std::string reply, bool silent = false)
      : reply_(std::move(reply)), silent_(silent) {
    std::string error;
    fs::create_directories(socket.parent_path());
    // Opening happens on the test's thread before the server thread exists, so a failure is
    // reported at once and a request sent right after construction does not race with it.
    opened_ = server_.open(socket.string(), error);
    EXPECT_TRUE(opened_) << error;
    thread_ = std::thread([this] {
      server_.run(
          [this](const tunnel::Caller&, std::string_view request) {
            std::unique_lock lock(mutex_);
            requests_.emplace_back(request);
            // Waiting on the condition variable gives up the mutex, so requests() still works
            // while a silent service holds back its reply. Holding the lock through the wait would
            // hang the test that counts the requests.
            if (silent_) released_.wait(lock, [this] { return released; });
            return reply_;
          },
          {});
    });
  }
  // The order is needed: a handler still waiting in silent mode must be let go before the server
  // is stopped and the thread joined, or the join could wait forever. The flag is set under the
  // mutex so that the waiter cannot miss the change between testing it and going to sleep. The
  // members the thread uses are destroyed only after the join.
  ~ScriptedService() {
    {
      std::lock_guard lock(mutex_);
      released = true;
    }
    released_.notify_all();
    server_.stop();
    thread_.join();
  }
  // Returns a copy taken under the lock, because the server thread may be adding a request at the
  // same moment.
  std::vector<std::string> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  tunnel::RequestServer server_;
  bool opened_ = false;
  std::string reply_;
  bool silent_ = false;
  bool released = false;
  std::condition_variable released_;
  std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Having no service is an ordinary state: the call succeeds with all three flags false instead of
// giving an error.
TEST_F(TunnelChannelTest, StatusWithoutAService) {
  const RecordedAnswer answer = Call("windowsServiceStatus");
  ASSERT_EQ(answer.kind, "success");
  EXPECT_EQ(
      answer.value,
      ChannelValue(ChannelValue::Map{
          {"installed", false}, {"running", false}, {"ready", false}, {"modeLabel", kModeLabel}}));
}

// A console service answers on the socket but has no systemd unit. So ready can be true while
// installed and running are false, and a caller must not derive one from the other.
TEST_F(TunnelChannelTest, StatusOfAConsoleServiceIsReadyButNotInstalled) {
  StartConsoleService();
  const RecordedAnswer answer = Call("windowsServiceStatus");
  EXPECT_EQ(
      answer.value,
      ChannelValue(ChannelValue::Map{
          {"installed", false}, {"running", false}, {"ready", true}, {"modeLabel", kModeLabel}}));
}

// The first half of each pair only names the test case; the second is the argument handed to
// startTunnel.
class StartArgumentTest : public TunnelChannelTest,
                          public testing::WithParamInterface<std::pair<std::string, ChannelValue>> {
};

TEST_P(StartArgumentTest, IsRefusedBeforeAnythingIsWritten) {
  const RecordedAnswer answer = Call("startTunnel", GetParam().second);
  ASSERT_EQ(answer.kind, "error");
  // The expected error follows from the argument's type. A value that is no map gives
  // arguments_required; a map whose config is absent, empty or not text gives config_required. So
  // true by itself falls in the first group and {"config": true} in the second.
  if (GetParam().second.isMap()) {
    EXPECT_EQ(answer.code, "config_required");
    EXPECT_EQ(answer.message, "sing-box config is required.");
  } else {
    EXPECT_EQ(answer.code, "arguments_required");
    EXPECT_EQ(answer.message, "Tunnel arguments are required.");
  }
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_EQ(tools->pkexecCalls(), "");
}

// The Text case holds JSON that would read as a map if it were parsed. It is refused as a non-map
// all the same, so callers have to pass a real map.
INSTANTIATE_TEST_SUITE_P(
    Arguments, StartArgumentTest,
    testing::Values(std::make_pair("NoArgument", ChannelValue()),
                    std::make_pair("Text", ChannelValue("{\"config\":\"x\"}")),
                    std::make_pair("Bool", ChannelValue(true)),
                    std::make_pair("ConfigMissing",
                                   ChannelValue(ChannelValue::Map{{"selectedNodeTag", "hk-1"}})),
                    std::make_pair("ConfigEmpty", ChannelValue(ChannelValue::Map{{"config", ""}})),
                    std::make_pair("ConfigNotText",
                                   ChannelValue(ChannelValue::Map{{"config", true}}))),
    [](const auto& info) { return info.param.first; });

TEST_F(TunnelChannelTest, StartWritesTheConfigurationAndStopRemovesIt) {
  NIMBO_REQUIRE_STANDIN_CORE();
  StartConsoleService();
  const RecordedAnswer started = Call("startTunnel", StartArguments());
  ASSERT_EQ(started.kind, "success") << started.message;
  EXPECT_EQ(started.value,
            ChannelValue(ChannelValue::Map{
                {"activeNode", "hk-1"}, {"modeLabel", kModeLabel}, {"warning", nullptr}}));
  EXPECT_EQ(ReadFile(ConfigFile()), ValidCoreConfig());
  EXPECT_EQ(fs::status(ConfigFile()).permissions(), fs::perms(0600));
  // Asks the service directly, past the handler, so the state is not just the handler's word.
  EXPECT_EQ(service->reply("status\n"), "ok\nrunning");

  const RecordedAnswer stopped = Call("stopTunnel");
  EXPECT_EQ(stopped.kind, "success");
  EXPECT_TRUE(stopped.value.isNull());
  EXPECT_FALSE(fs::exists(ConfigFile()));
  // 29 is the length of the expected text: 3 for "ok\n", 8 for "stopped\n" and 18 for "sing-box
  // stopped.\n". Whatever the service adds after that is not compared, so a change to the text
  // needs a new count.
  EXPECT_EQ(service->reply("status\n").substr(0, 29), "ok\nstopped\nsing-box stopped.\n");
}

TEST_F(TunnelChannelTest, FailedStartReturnsTheWholeReplyAndRemovesTheConfiguration) {
  NIMBO_REQUIRE_STANDIN_CORE();
  StartConsoleService({"NIMBO_STANDIN_EXIT_CODE=3", "NIMBO_STANDIN_OUTPUT=FATAL[0000] bad\\n"});
  const RecordedAnswer answer = Call("startTunnel", StartArguments());
  ASSERT_EQ(answer.kind, "error");
  EXPECT_EQ(answer.code, "windows_tunnel_start_failed");
  EXPECT_EQ(answer.message, "error\nsing-box exited early (code 3).\nFATAL[0000] bad\n");
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_EQ(tools->pkexecCalls(), "");
}

TEST_F(TunnelChannelTest, RequestOnTheWireAndServiceErrorPassedThrough) {
  // The scripted service never opens the paths it is sent, so the test needs no core program and
  // can compare the request byte for byte.
  ScriptedService scripted(Socket(), "error\nstart requires config and binary path");
  const RecordedAnswer answer = Call("startTunnel", StartArguments(""));
  EXPECT_EQ(answer.code, "windows_tunnel_start_failed");
  EXPECT_EQ(answer.message, "error\nstart requires config and binary path");
  ASSERT_EQ(scripted.requests().size(), 1u);
  // An empty tag is an empty fourth line.
  EXPECT_EQ(scripted.requests()[0],
            "start\n" + ConfigFile().string() + "\n" + installation->core.string() + "\n\n");
  EXPECT_FALSE(fs::exists(ConfigFile()));
}

TEST_F(TunnelChannelTest, EmptyTagIsAnsweredAsProxy) {
  ScriptedService scripted(Socket(), "ok\nstarted");
  const RecordedAnswer answer = Call("startTunnel", StartArguments(""));
  ASSERT_EQ(answer.kind, "success");
  // Only the answer to the caller gets the replacement name; the request to the service still
  // carries the empty tag.
  EXPECT_EQ(answer.value.stringAt("activeNode"), "proxy");
  // After a successful start the file stays in place until stopTunnel; only a failed start removes
  // it straight away.
  EXPECT_TRUE(fs::exists(ConfigFile()));
}

// The reply is 6 + 6000 = 6006 bytes long. The first 4095 survive, which is "error\n" and 4089 of
// the x characters, and the cut is not reported as a failure.
TEST_F(TunnelChannelTest, LongReplyIsCutTo4095Bytes) {
  const std::string reply = "error\n" + std::string(6000, 'x');
  ScriptedService scripted(Socket(), reply);
  const RecordedAnswer answer = Call("startTunnel", StartArguments());
  EXPECT_EQ(answer.message, reply.substr(0, 4095));
}

TEST_F(TunnelChannelTest, MissingServiceIsInstalledThroughPkexecAndThenStarts) {
  NIMBO_REQUIRE_STANDIN_CORE();
  const RecordedAnswer answer = Call("startTunnel", StartArguments());
  ASSERT_EQ(answer.kind, "success") << answer.message << "\n" << tools->serviceLog();
  // Comparing the whole record, not searching in it, also proves that consent was asked for
  // exactly once.
  EXPECT_EQ(tools->pkexecCalls(), installation->service.string() + " --install\n");
  // The quotes are part of the check: systemd splits ExecStart at spaces, so an unquoted path with
  // a space in it would be cut apart.
  EXPECT_NE(
      ReadFile(tools->unitFile()).find("ExecStart=\"" + installation->service.string() + "\""),
      std::string::npos);
  EXPECT_NE(tools->systemctlCalls().find("enable nimbo-tunnel.service"), std::string::npos);
  // The service the fake systemd started runs the core.
  ASSERT_GT(tools->servicePid(), 0);
  EXPECT_EQ(ChildrenOf(tools->servicePid()).size(), 1u);

  const RecordedAnswer status = Call("windowsServiceStatus");
  EXPECT_EQ(
      status.value,
      ChannelValue(ChannelValue::Map{
          {"installed", true}, {"running", true}, {"ready", true}, {"modeLabel", kModeLabel}}));
  EXPECT_TRUE(Call("stopTunnel").value.isNull());
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_TRUE(ChildrenOf(tools->servicePid()).empty());
}

TEST_F(TunnelChannelTest, DeclinedConsentMakesTheServiceUnavailable) {
  tools->set("pkexec-decline");
  const RecordedAnswer answer = Call("startTunnel", StartArguments());
  EXPECT_EQ(answer.code, "windows_tunnel_service_unavailable");
  // Errno 125 is ECANCELED on Linux, so a refusal by the user reads differently from an installer
  // that ran and failed.
  EXPECT_EQ(answer.message,
            "Administrator permission was declined; the Nimbo tunnel service could not be "
            "installed. Operation canceled (errno 125).");
  EXPECT_FALSE(fs::exists(ConfigFile()));
  EXPECT_FALSE(fs::exists(tools->unitFile()));
}

TEST_F(TunnelChannelTest, InstalledServiceThatNeverAnswersIsReported) {
  tools->set("no-start");
  // Lowers the number of waiting rounds, since with no-start the service never comes up and each
  // round would only be spent waiting.
  context.readinessRounds = 2;
  const RecordedAnswer answer = Call("startTunnel", StartArguments());
  EXPECT_EQ(answer.code, "windows_tunnel_service_unavailable");
  EXPECT_EQ(answer.message, "The Nimbo tunnel service was installed but did not become ready.");
  EXPECT_FALSE(fs::exists(ConfigFile()));
}

// A service that took the request and does not answer in time is there but busy: the start
// fails with the read error and nothing is installed over it.
TEST_F(TunnelChannelTest, ServiceThatTookTheRequestButStaysSilentIsNotReinstalled) {
  ScriptedService silent(Socket(), "ok\nstarted", true);
  context.replyWait = std::chrono::milliseconds(500);
  const RecordedAnswer answer = Call("startTunnel", StartArguments());
  EXPECT_EQ(answer.code, "windows_tunnel_service_unavailable");
  // rfind with start position 0 tests for a prefix. The rest of the message is left open and
  // printed on failure.
  EXPECT_EQ(answer.message.rfind("Failed to read tunnel service response.", 0), 0u)
      << answer.message;
  EXPECT_EQ(tools->pkexecCalls(), "") << "a slow service was reinstalled";
  // One request means that the start was not sent again after the time-out. The count can be read
  // here because the silent handler waits with the mutex released.
  EXPECT_EQ(silent.requests().size(), 1u);
  EXPECT_FALSE(fs::exists(ConfigFile()));
}

TEST_F(TunnelChannelTest, InstallMethodReportsTheNewState) {
  const RecordedAnswer answer = Call("installWindowsService");
  // A successful install has no error key at all, and a failed one adds it, so callers can rely on
  // ok instead of looking for an empty text.
  EXPECT_EQ(answer.value,
            ChannelValue(ChannelValue::Map{{"ok", true}, {"installed", true}, {"running", true}}))
      << tools->serviceLog();
}

// An installer that refuses is reported with its own reason at once, not after the wait for a
// service that was never set up.
struct RefusedInstallCase {
  const char* name;
  // Runs after SetUp, when the installation and the fake tools are in place, and spoils one of
  // them so that the installer has a reason to refuse.
  std::function<void(const Installation&, const FakeSystemTools&)> arrange;
  // Part of the installer's reason, as root (the fakes run it with this process's rights).
  const char* reason;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print the parameter; it has to
// stay in the same namespace as the struct. Without it a failure would show the raw bytes of the
// struct.
void PrintTo(const RefusedInstallCase& c, std::ostream* os) { *os << c.name; }

class RefusedInstallTest : public TunnelChannelTest,
                           public testing::WithParamInterface<RefusedInstallCase> {};

TEST_P(RefusedInstallTest, TheInstallersReasonIsTheError) {
  GetParam().arrange(*installation, *tools);
  const RecordedAnswer answer = Call("installWindowsService");
  const std::string prefix = "The Nimbo tunnel service could not be installed: ";
  // installWindowsService reports a refusal inside a success answer, under the error key. The
  // startTunnel call further down meets the same refusal but returns it as a channel error with a
  // code.
  const std::string error = answer.value.stringAt("error");
  EXPECT_EQ(error.substr(0, prefix.size()), prefix) << error;
  // As an ordinary user the installer stops at its root check before it reaches the arranged
  // fault, so both cases then expect the same reason. Only a run as root tests the two refusals
  // themselves.
  const std::string reason = geteuid() == 0 ? GetParam().reason : "--install must run as root";
  EXPECT_NE(error.find(reason), std::string::npos) << error;
  // The installer's program name must not reach the user, so the handler has to take that prefix
  // off the reason.
  EXPECT_EQ(error.find("nimbo_tunnel_service: "), std::string::npos) << error;

  const RecordedAnswer start = Call("startTunnel", StartArguments());
  EXPECT_EQ(start.code, "windows_tunnel_service_unavailable");
  EXPECT_EQ(start.message.substr(0, prefix.size()), prefix) << start.message;
  EXPECT_FALSE(fs::exists(ConfigFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusedInstallTest,
    testing::Values(RefusedInstallCase{"FolderWritableByOthers",
                                       [](const Installation& inst, const FakeSystemTools&) {
                                         fs::permissions(inst.folder, fs::perms(0777));
                                       },
                                       "refusing to install: "},
                    RefusedInstallCase{"SystemdRefusesTheUnit",
                                       [](const Installation&, const FakeSystemTools& tools) {
                                         tools.set("fail-enable");
                                       },
                                       "systemctl enable failed (1): Failed to enable"}),
    [](const testing::TestParamInfo<RefusedInstallCase>& info) {
      return std::string(info.param.name);
    });

TEST_F(TunnelChannelTest, InstalledButStoppedService) {
  tools->set("no-start");
  context.readinessRounds = 1;
  // ok and installed are separate facts: the unit is in place but the service did not come up, so
  // the call fails while installed is true. The status call afterwards has to agree.
  EXPECT_EQ(Call("installWindowsService").value,
            ChannelValue(ChannelValue::Map{
                {"ok", false},
                {"installed", true},
                {"running", false},
                {"error", "The Nimbo tunnel service was installed but did not become ready."}}));
  EXPECT_EQ(
      Call("windowsServiceStatus").value,
      ChannelValue(ChannelValue::Map{
          {"installed", true}, {"running", false}, {"ready", false}, {"modeLabel", kModeLabel}}));
}

TEST_F(TunnelChannelTest, InstallWithoutTheServiceProgram) {
  // With the program gone there is nothing to install, so the user must not be asked for consent;
  // the empty pkexec record at the end checks that.
  fs::remove(installation->service);
  const RecordedAnswer answer = Call("installWindowsService");
  EXPECT_EQ(answer.value, ChannelValue(ChannelValue::Map{
                              {"ok", false},
                              {"installed", false},
                              {"running", false},
                              {"error", "nimbo_tunnel_service is missing from the app bundle."}}));
  EXPECT_EQ(tools->pkexecCalls(), "");
}

TEST_F(TunnelChannelTest, DiagnoseWithAndWithoutTheService) {
  // Errno 2 is ENOENT: the socket file does not exist. The same text is expected under both
  // recentLogs and error, while a reachable service leaves the error key out.
  const std::string unavailable =
      "Nimbo Windows tunnel service is unavailable. No such file or directory (errno 2).";
  EXPECT_EQ(Call("diagnose").value,
            ChannelValue(ChannelValue::Map{{"available", false},
                                           {"modeLabel", kModeLabel},
                                           {"binaryPath", installation->core.string()},
                                           {"version", "sing-box service"},
                                           {"recentLogs", unavailable},
                                           {"error", unavailable}}));
  StartConsoleService();
  EXPECT_EQ(Call("diagnose").value, ChannelValue(ChannelValue::Map{
                                        {"available", true},
                                        {"modeLabel", kModeLabel},
                                        {"binaryPath", installation->core.string()},
                                        {"version", "sing-box service"},
                                        {"recentLogs", "Windows tunnel service is reachable."}}));
}

TEST_F(TunnelChannelTest, CoreProgramBesideTheRunnerIsUsedWhenTheVendorFolderLacksIt) {
  const fs::path beside = installation->folder / "sing-box";
  EXPECT_EQ(tunnel::locateCoreProgram(context), installation->core);
  if (fs::exists(installation->core)) fs::rename(installation->core, beside);
  WriteFile(beside, "core", fs::perms(0755));
  EXPECT_EQ(tunnel::locateCoreProgram(context), beside);
  fs::remove(beside);
  // Neither exists: the vendor place all the same.
  EXPECT_EQ(tunnel::locateCoreProgram(context), installation->core);
}

TEST_F(TunnelChannelTest, StopWithoutAServiceStillRemovesTheConfiguration) {
  fs::create_directories(ConfigFile().parent_path());
  WriteFile(ConfigFile(), "{}");
  // Stopping succeeds with a null value even when no service can be reached, so a configuration
  // left by an earlier run is still cleared away.
  const RecordedAnswer answer = Call("stopTunnel");
  EXPECT_EQ(answer.kind, "success");
  EXPECT_TRUE(answer.value.isNull());
  EXPECT_FALSE(fs::exists(ConfigFile()));
}

TEST_F(TunnelChannelTest, UnknownMethodIsNotImplemented) {
  EXPECT_EQ(Call("startWindowsTunnel").kind, "notImplemented");
  EXPECT_EQ(Call("").kind, "notImplemented");
}

TEST_F(TunnelChannelTest, UnusableConfigurationFolderIsAStartError) {
  // Someone else's folder (here a link) where the configuration would go.
  fs::create_directory_symlink("/tmp", runtime / "NimboClient");
  const RecordedAnswer answer = Call("startTunnel", StartArguments());
  // The code is the one for a failed start, not for an unavailable service, so a bad folder is not
  // mistaken for a missing installation.
  EXPECT_EQ(answer.code, "windows_tunnel_start_failed");
  EXPECT_EQ(answer.message,
            (runtime / "NimboClient").string() + " is not a private folder of this user.");
}

struct FolderCase {
  std::string name;
  // Prepares the environment under `root`; returns the folder the configuration should go to.
  std::function<fs::path(const fs::path& root, ScopedEnv& env)> prepare;
};

class ConfigFolderTest : public testing::TestWithParam<FolderCase> {};

TEST_P(ConfigFolderTest, IsAPrivateFolderOfTheUser) {
  TempDir temp;
  ScopedEnv env;
  // HOME points into the temporary folder to keep the test away from the user's real cache.
  // XDG_CACHE_HOME is cleared because a value from the outside would take the place of .cache in
  // the cases that expect it. The .cache folder is not created here, so the function must make
  // missing parents too.
  env.set("HOME", (temp.path() / "home").string());
  env.unset("XDG_CACHE_HOME");
  fs::create_directories(temp.path() / "home");
  const fs::path expected = GetParam().prepare(temp.path(), env);
  const tunnel::FolderResult folder = tunnel::prepareRunnerConfigFolder();
  EXPECT_EQ(folder.error, "");
  EXPECT_EQ(folder.path, expected);
  EXPECT_EQ(fs::status(expected).permissions(), fs::perms(0700));
}

// Together the cases fix the choice of folder: a runtime folder closed to others is used, one with
// mode 0777 is skipped, and without one XDG_CACHE_HOME applies, or .cache under HOME when that is
// unset.
INSTANTIATE_TEST_SUITE_P(
    Folders, ConfigFolderTest,
    testing::Values(FolderCase{"RuntimeFolder",
                               [](const fs::path& root, ScopedEnv& env) {
                                 fs::create_directory(root / "xdg");
                                 fs::permissions(root / "xdg", fs::perms(0700));
                                 env.set("XDG_RUNTIME_DIR", (root / "xdg").string());
                                 return root / "xdg" / "NimboClient";
                               }},
                    FolderCase{"RuntimeFolderOpenToOthersIsPassedOver",
                               [](const fs::path& root, ScopedEnv& env) {
                                 fs::create_directory(root / "xdg");
                                 fs::permissions(root / "xdg", fs::perms(0777));
                                 env.set("XDG_RUNTIME_DIR", (root / "xdg").string());
                                 return root / "home" / ".cache" / "NimboClient";
                               }},
                    FolderCase{"NoRuntimeFolder",
                               [](const fs::path& root, ScopedEnv& env) {
                                 env.unset("XDG_RUNTIME_DIR");
                                 return root / "home" / ".cache" / "NimboClient";
                               }},
                    FolderCase{"CacheHome",
                               [](const fs::path& root, ScopedEnv& env) {
                                 env.unset("XDG_RUNTIME_DIR");
                                 env.set("XDG_CACHE_HOME", (root / "cache").string());
                                 return root / "cache" / "NimboClient";
                               }},
                    FolderCase{"LooseExistingFolderIsTightened",
                               [](const fs::path& root, ScopedEnv& env) {
                                 env.unset("XDG_RUNTIME_DIR");
                                 fs::create_directories(root / "home" / ".cache" / "NimboClient");
                                 // Unlike an open runtime folder, which is passed over, an
                                 // existing NimboClient folder of this user is kept and its mode
                                 // brought from 0777 down to 0700.
                                 fs::permissions(root / "home" / ".cache" / "NimboClient",
                                                 fs::perms(0777));
                                 return root / "home" / ".cache" / "NimboClient";
                               }}),
    [](const testing::TestParamInfo<FolderCase>& info) { return info.param.name; });

class TunnelCtlTest : public TunnelChannelTest {
 protected:
  // Runs nimbo_tunnelctl from the installation (so the installation is its runner folder);
  // returns its exit code and puts its output into `output`.
  int run(const std::vector<std::string>& arguments, Json& output) {
    std::vector<std::string> argv = {installation->tunnelctl.string()};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const fs::path log = temp.path() / "tunnelctl.out";
    // Spawn appends to its log file, so the output of an earlier run must go first; two JSON texts
    // in one file would not parse.
    fs::remove(log);
    const int code = RunToExit(argv, {}, log);
    // Parsing without exceptions turns broken output into a discarded value, so the exit code is
    // still returned to the test.
    output = Json::parse(ReadFile(log), nullptr, false);
    return code;
  }
};

// The exit code tells the three kinds of answer apart: 0 for success, 1 for an error and 2 for a
// method that is not implemented. diagnose without a service still exits with 0, because "not
// available" is a successful answer.
TEST_F(TunnelCtlTest, PrintsEachKindOfAnswerAsJson) {
  Json output;
  EXPECT_EQ(run({"diagnose"}, output), 0);
  EXPECT_EQ(output["ok"], true);
  EXPECT_EQ(output["value"]["available"], false);
  EXPECT_EQ(output["value"]["binaryPath"], installation->core.string());

  EXPECT_EQ(run({"startTunnel", "--argument", "null"}, output), 1);
  EXPECT_EQ(output, Json::parse(R"({"ok":false,"code":"arguments_required",)"
                                R"("message":"Tunnel arguments are required."})"));

  EXPECT_EQ(run({"reboot"}, output), 2);
  EXPECT_EQ(output, Json::parse(R"({"ok":false,"notImplemented":true})"));
}

TEST_F(TunnelCtlTest, StartsAndStopsThroughTheService) {
  NIMBO_REQUIRE_STANDIN_CORE();
  StartConsoleService();
  const fs::path config = temp.path() / "config.json";
  WriteFile(config, ValidCoreConfig());
  Json output;
  EXPECT_EQ(run({"startTunnel", "--config", config.string(), "--node", "jp-2"}, output), 0);
  // The node tag is handed back as given. The configuration has no outbound called jp-2, and the
  // start succeeds regardless.
  EXPECT_EQ(output["value"]["activeNode"], "jp-2");
  EXPECT_EQ(service->reply("status\n"), "ok\nrunning");
  EXPECT_EQ(run({"stopTunnel"}, output), 0);
  // A null answer is printed as an explicit value key, so scripts can tell it from an answer
  // without a value.
  EXPECT_EQ(output, Json::parse(R"({"ok":true,"value":null})"));
}

}  // namespace
}  // namespace nimbo::tunnel_test
