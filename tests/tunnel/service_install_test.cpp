// nimbo_tunnel_service's own modes: --install and --uninstall against the fake systemctl and a
// temporary unit folder (never the machine's own), and the strict reading of its switches.
#include "fake_system_tools.h"

namespace nimbo::tunnel_test {
namespace {

class ServiceInstallTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here also keeps the test body from running, so no test meets the empty optionals
    // below.
    if (geteuid() != 0) GTEST_SKIP() << "installing needs root";
    installation.emplace(temp.path() / "inst", CorePlace::none);
    tools.emplace(temp.path());
    tools->activate(env, temp.path() / "run" / "tunnel.sock", temp.path() / "data");
  }

  // Returns the program's exit code. No extra variables are passed: the program inherits the ones
  // activate() set in this process.
  int run(const std::string& mode) {
    return RunToExit({installation->service.string(), mode}, {}, temp.path() / "program.log");
  }
  std::string ProgramLog() const { return ReadFile(temp.path() / "program.log"); }
  // The fake systemctl puts the program in the background and returns at once, so a finished
  // install does not yet mean a listening socket; hence the wait.
  bool ServiceReady() const {
    return tunnel::waitForServiceReady((temp.path() / "run" / "tunnel.sock").string(),
                                       std::chrono::seconds(5));
  }

  // The order matters on the way out: members go in reverse, so `tools` stops the service while
  // the folder with its pid file still exists, and `temp` goes last.
  TempDir temp;
  ScopedEnv env;
  std::optional<Installation> installation;
  std::optional<FakeSystemTools> tools;
};

TEST_F(ServiceInstallTest, InstallWritesEnablesAndStartsTheUnit) {
  ASSERT_EQ(run("--install"), 0) << ProgramLog();
  // The whole text is compared, so any change to a directive or its place must be made here too.
  EXPECT_EQ(ReadFile(tools->unitFile()),
            "[Unit]\n"
            "Description=Nimbo Tunnel Service\n"
            "After=network.target\n"
            "\n"
            "[Service]\n"
            "Type=simple\n"
            "ExecStart=\"" +
                installation->service.string() +
                "\"\n"
                "Restart=on-failure\n"
                "KillMode=mixed\n"
                "TimeoutStopSec=15\n"
                "RuntimeDirectory=nimbo-tunnel\n"
                "RuntimeDirectoryMode=0755\n"
                "StateDirectory=nimbo-tunnel\n"
                "StateDirectoryMode=0700\n"
                "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_SETUID CAP_SETGID\n"
                "AmbientCapabilities=CAP_NET_ADMIN CAP_NET_RAW\n"
                "NoNewPrivileges=yes\n"
                "ProtectSystem=strict\n"
                "ProtectHome=read-only\n"
                "PrivateTmp=yes\n"
                "ReadWritePaths=/var/lib/nimbo-tunnel /run/nimbo-tunnel\n"
                "\n"
                "[Install]\n"
                "WantedBy=multi-user.target\n");
  EXPECT_EQ(fs::status(tools->unitFile()).permissions(), fs::perms(0644));
  // systemd sees a new unit file only after a reload, so that comes first. The equality also shows
  // that install makes no other systemctl call, not even a query.
  EXPECT_EQ(tools->systemctlCalls(),
            "daemon-reload\nenable nimbo-tunnel.service\nstart nimbo-tunnel.service\n");
  EXPECT_TRUE(ServiceReady()) << tools->serviceLog();
}

// systemd's own reading of the unit: every directive known and well formed.
TEST_F(ServiceInstallTest, UnitPassesTheServiceManagersCheck) {
  if (!fs::exists("/usr/bin/systemd-analyze")) GTEST_SKIP() << "systemd-analyze is not installed";
  ASSERT_EQ(run("--install"), 0) << ProgramLog();
  const fs::path output = temp.path() / "verify.log";
  EXPECT_EQ(
      RunToExit({"/usr/bin/systemd-analyze", "verify", "--man=no", tools->unitFile().string()}, {},
                output),
      0)
      << ReadFile(output);
  // An exit code of 0 is not enough: systemd may merely warn about a directive it does not know
  // and ignore it.
  EXPECT_EQ(ReadFile(output), "");
}

TEST_F(ServiceInstallTest, InstallAgainReplacesTheServiceAfterAPause) {
  ASSERT_EQ(run("--install"), 0);
  ASSERT_TRUE(ServiceReady());
  // Read before the second install, because the fake's next start overwrites the pid file.
  const pid_t first = tools->servicePid();
  const auto before = std::chrono::steady_clock::now();
  ASSERT_EQ(run("--install"), 0) << ProgramLog();
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
  // The fake appends to one list, so the first install's three calls are still at its head.
  // Replacing adds stop and disable, then the full sequence again.
  EXPECT_EQ(tools->systemctlCalls(),
            "daemon-reload\nenable nimbo-tunnel.service\nstart nimbo-tunnel.service\n"
            "stop nimbo-tunnel.service\ndisable nimbo-tunnel.service\n"
            "daemon-reload\nenable nimbo-tunnel.service\nstart nimbo-tunnel.service\n");
  EXPECT_FALSE(ProcessAlive(first));
  // The fake's start does nothing while a service is alive, so a new pid shows that the old one
  // had ended by then.
  EXPECT_NE(tools->servicePid(), first);
  EXPECT_TRUE(ServiceReady()) << tools->serviceLog();
}

TEST_F(ServiceInstallTest, UnitCommandLineQuotesAWeirdPath) {
  // The fake takes the program from ExecStart without undoing any escapes, so it could not launch
  // this path; only the written text is tested.
  tools->set("no-start");
  Installation odd(temp.path() / "a \"b\" 100% $HOME\\x", CorePlace::none);
  ASSERT_EQ(RunToExit({odd.service.string(), "--install"}, {}, temp.path() / "program.log"), 0)
      << ProgramLog();
  const std::string unit = ReadFile(tools->unitFile());
  // Quotes and backslashes get a backslash. "%" and "$" are doubled, since systemd would otherwise
  // expand them as a specifier and a variable: "100% $HOME" becomes "100%% $$HOME".
  EXPECT_NE(unit.find("ExecStart=\"" + temp.path().string() +
                      "/a \\\"b\\\" 100%% $$HOME\\\\x/nimbo_tunnel_service\"\n"),
            std::string::npos)
      << unit;
}

TEST_F(ServiceInstallTest, ProgramOthersCouldReplaceIsNotInstalled) {
  // With this mode any user could swap the program that the service manager later runs as root.
  fs::permissions(installation->folder, fs::perms(0777));
  EXPECT_EQ(run("--install"), EPERM);
  // EPERM is 1 on Linux, the same code a failed systemctl step gives in these tests, so the
  // message is what identifies the refusal.
  EXPECT_NE(ProgramLog().find("refusing to install"), std::string::npos) << ProgramLog();
  EXPECT_FALSE(fs::exists(tools->unitFile()));
  EXPECT_EQ(tools->systemctlCalls(), "");
}

TEST_F(ServiceInstallTest, FailingServiceManagerStepIsTheExitCode) {
  tools->set("fail-enable");
  EXPECT_EQ(run("--install"), 1);
  // The list ends at the failed step: the service is not started after enable has failed.
  EXPECT_EQ(tools->systemctlCalls(), "daemon-reload\nenable nimbo-tunnel.service\n");
}

TEST_F(ServiceInstallTest, UninstallStopsAndRemovesTheUnit) {
  ASSERT_EQ(run("--install"), 0);
  ASSERT_TRUE(ServiceReady());
  const pid_t service = tools->servicePid();
  EXPECT_EQ(run("--uninstall"), 0) << ProgramLog();
  EXPECT_FALSE(fs::exists(tools->unitFile()));
  EXPECT_FALSE(ProcessAlive(service));
  // A search rather than an equality, because the install's calls come first in the same list. The
  // three must still follow one another directly.
  EXPECT_NE(tools->systemctlCalls().find(
                "stop nimbo-tunnel.service\ndisable nimbo-tunnel.service\ndaemon-reload\n"),
            std::string::npos);
}

TEST_F(ServiceInstallTest, UninstallWithoutAServiceSucceeds) {
  EXPECT_EQ(run("--uninstall"), 0);
  // The empty list means that the missing service was noticed without asking systemctl.
  EXPECT_EQ(tools->systemctlCalls(), "");
}

// A package ships the unit that --print-unit gives for the program's installed place; the
// service must recognise it as its own, word for word, and only enable and start it.
TEST_F(ServiceInstallTest, PrintedUnitIsTheUnitInstallWrites) {
  tools->set("no-start");
  ASSERT_EQ(run("--install"), 0) << ProgramLog();
  const fs::path printed = temp.path() / "printed.log";
  // The path after the switch is the program the unit is for; it need not be the one that is
  // running, which ShipUnitFor relies on.
  ASSERT_EQ(
      RunToExit({installation->service.string(), "--print-unit", installation->service.string()},
                {}, printed),
      0);
  EXPECT_EQ(ReadFile(printed), ReadFile(tools->unitFile()));
}

TEST_F(ServiceInstallTest, PrintUnitRefusesARelativePath) {
  // The refusal has its own exit code, EINVAL, and the log must name the reason.
  EXPECT_EQ(RunToExit({installation->service.string(), "--print-unit", "bin/nimbo_tunnel_service"},
                      {}, temp.path() / "program.log"),
            EINVAL);
  EXPECT_NE(ProgramLog().find("absolute"), std::string::npos) << ProgramLog();
}

class PackagedUnitTest : public ServiceInstallTest {
 protected:
  // The unit a package would ship for `program`.
  void ShipUnitFor(const fs::path& program) {
    const fs::path printed = temp.path() / "printed.log";
    // A failed assertion leaves only this helper, not the test that called it; the test would go
    // on with no packaged unit in place.
    ASSERT_EQ(
        RunToExit({installation->service.string(), "--print-unit", program.string()}, {}, printed),
        0);
    // copy_file fails when the target exists, so a test can ship one unit only.
    fs::copy_file(printed, tools->packagedUnitFile());
  }
};

TEST_F(PackagedUnitTest, InstallEnablesThePackagedUnitWithoutWritingOne) {
  ShipUnitFor(installation->service);
  ASSERT_EQ(run("--install"), 0) << ProgramLog();
  // A written unit would take precedence over the package's and hide its later changes.
  EXPECT_FALSE(fs::exists(tools->unitFile()));
  // A packaged unit is brought up with restart, where a written one gets start. The fake treats
  // both alike and launches the program, as nothing runs yet.
  EXPECT_EQ(tools->systemctlCalls(),
            "daemon-reload\nenable nimbo-tunnel.service\nrestart nimbo-tunnel.service\n");
  EXPECT_TRUE(ServiceReady()) << tools->serviceLog();

  // Uninstalling stops and disables it, and leaves the package's file to the package.
  const pid_t service = tools->servicePid();
  EXPECT_EQ(run("--uninstall"), 0) << ProgramLog();
  EXPECT_FALSE(ProcessAlive(service));
  EXPECT_TRUE(fs::exists(tools->packagedUnitFile()));
  EXPECT_NE(tools->systemctlCalls().find(
                "stop nimbo-tunnel.service\ndisable nimbo-tunnel.service\ndaemon-reload\n"),
            std::string::npos)
      << tools->systemctlCalls();
}

TEST_F(PackagedUnitTest, UnitOfAnotherInstallationIsNotTaken) {
  // This unit names another program path, so its text differs from what this installation would
  // print. Install then writes its own, which both systemd and the fake look up before the
  // packaged one.
  ShipUnitFor("/usr/libexec/nimbo-client/nimbo_tunnel_service");
  ASSERT_EQ(run("--install"), 0) << ProgramLog();
  const std::string written = ReadFile(tools->unitFile());
  EXPECT_NE(written.find("ExecStart=\"" + installation->service.string() + "\""), std::string::npos)
      << written;
  EXPECT_TRUE(ServiceReady()) << tools->serviceLog();
}

// Only an exact switch counts; anything else runs the service itself (on Linux: the request loop
// that systemd would run), which here serves on the temporary socket.
class SwitchTest : public testing::TestWithParam<std::string> {};

TEST_P(SwitchTest, NearMissRunsTheService) {
  TempDir temp;
  ScopedEnv env;
  FakeSystemTools tools(temp.path());
  // Needed although no install is expected: a near miss wrongly taken for a switch would then
  // reach the fakes and the temporary unit folder, not this machine's services.
  tools.activate(env, temp.path() / "run" / "tunnel.sock", temp.path() / "data");
  Installation installation(temp.path() / "inst", CorePlace::none);
  ConsoleService service(installation, temp.path(), {}, GetParam());
  ASSERT_TRUE(service.start()) << service.serviceLog();
  EXPECT_EQ(service.reply("stop\n"), "ok\nstopped");
  // The log line tells this mode from the console mode that an exact --console selects.
  EXPECT_NE(service.serviceLog().find("service mode"), std::string::npos);
  EXPECT_FALSE(fs::exists(tools.unitFile()));
  EXPECT_EQ(service.stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(Arguments, SwitchTest,
                         testing::Values("", "--INSTALL", "--install-now", "install", "--Console",
                                         "--uninstall "),
                         [](const testing::TestParamInfo<std::string>& info) {
                           // Test names may hold only letters, digits and underscores, so other
                           // characters are replaced; the index keeps names apart that become
                           // equal that way. "--INSTALL", at index 1, gives "Arg__INSTALL1".
                           std::string name;
                           for (char c : info.param) name += std::isalnum(c) ? c : '_';
                           return "Arg" + name + std::to_string(info.index);
                         });

}  // namespace
}  // namespace nimbo::tunnel_test
