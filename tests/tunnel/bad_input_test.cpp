// Hostile and broken requests to the real service: each gets an error reply, nothing is started
// or stopped, and the next request is served. Covers the request text itself, the configuration
// file a start names, the core program it names, and configurations the guard refuses.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <functional>

#include "tunnel_fixture.h"

namespace nimbo::tunnel_test {
namespace {

// Fixture for requests that arrive while a core is running. Starting that core first gives the
// refusal checks something to compare with: the process list and run count taken here must be the
// same after the bad request.
class BadInputTest : public TunnelServiceTest {
 protected:
  // The assertions at the end of the set-up matter because the later checks compare against this
  // state; without exactly one running core they would prove nothing.
  void SetUp() override {
    NIMBO_REQUIRE_STANDIN_CORE();
    StartService();
    goodConfig = WriteConfig("good.json");
    // A core already runs: a refused request must leave it alone.
    ASSERT_EQ(service->startRequest(goodConfig, installation->core), "ok\nstarted");
    // The process ids are kept, not just their number, so that a core stopped and replaced by
    // another one would be noticed.
    cores = service->cores();
    ASSERT_EQ(cores.size(), 1u);
  }

  // The reply was an error, the running core is the same one, no new core was started, and the
  // service still serves.
  void ExpectRefusedAndServing(const std::string& reply, const std::string& expectedPrefix) {
    // Searching backwards from position 0 can match only at the start, so this is a "starts with"
    // test. Callers may therefore pass just the beginning of a reply.
    EXPECT_EQ(reply.rfind(expectedPrefix, 0), 0u) << reply;
    EXPECT_EQ(service->cores(), cores);
    // The one run is the start made in SetUp.
    EXPECT_EQ(CoreRuns(), 1u);
    EXPECT_EQ(service->reply("status\n"), "ok\nrunning");
  }

  fs::path goodConfig;
  // Process ids of the cores running after SetUp; ExpectRefusedAndServing compares the current
  // list with it.
  std::vector<pid_t> cores;
};

struct RequestCase {
  std::string name;
  // The exact bytes to send. As a std::string it can hold NUL bytes, provided the case gives the
  // length.
  std::string request;
  std::string replyPrefix;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second testing::Test
// base beside the one that the fixture already has.
class HostileRequestTest : public BadInputTest, public testing::WithParamInterface<RequestCase> {};

TEST_P(HostileRequestTest, GetsAnErrorAndChangesNothing) {
  ExpectRefusedAndServing(service->reply(GetParam().request), GetParam().replyPrefix);
}

// The two requests with NUL bytes state their lengths, 7 and 6, because a plain literal would end
// at its first NUL: "stop\0\n" would become the real command "stop". Oversized sends 6 + 9000 + 4
// = 9010 bytes. In NotUtf8Paths and EmptyPaths both paths are bad and the reply is about the core
// program, so that check answers before the one for the configuration file. Bytes that are not
// UTF-8 come back escaped, as in \xC0\xAF.
INSTANTIATE_TEST_SUITE_P(
    Requests, HostileRequestTest,
    testing::Values(
        RequestCase{"Binary", std::string("\x00\x01\x02\xff\xfe\n\x00", 7),
                    "error\nunknown command"},
        RequestCase{"NotUtf8Command", "st\xe4rt\n/a\n/b\n", "error\nunknown command"},
        RequestCase{"NulInsideCommand", std::string("stop\0\n", 6), "error\nunknown command"},
        RequestCase{"Truncated", "sta", "error\nunknown command"},
        RequestCase{"TruncatedStart", "start\n/tmp/x",
                    "error\nstart requires config and binary path"},
        RequestCase{"Oversized", "start\n" + std::string(9000, '/') + "\n/x\n",
                    "error\nread failed"},
        RequestCase{"NotUtf8Paths", "start\n/tmp/\xff\xfe.json\n/\xc0\xaf/sing-box\n",
                    "error\ncore program refused: /\\xC0\\xAF/sing-box"},
        RequestCase{"EmptyPaths", "start\n\n\n\n", "error\ncore program refused: "},
        RequestCase{"ShellInPath", "start\n/tmp/x.json\n/bin/sh -c 'id > /tmp/pwned'\n",
                    "error\ncore program refused: /bin/sh -c 'id > /tmp/pwned' is not the "
                    "sing-box of this installation"},
        RequestCase{"ForeignCore", "start\n/tmp/x.json\n/usr/bin/env\n",
                    "error\ncore program refused: /usr/bin/env is not the sing-box"}),
    [](const testing::TestParamInfo<RequestCase>& info) { return info.param.name; });

// A start naming the installation's core and a configuration file made hostile by `prepare`.
struct ConfigFileCase {
  std::string name;
  // Makes the file and returns the path to send. It is a function because the parameters are built
  // before the fixture has its temporary folder. The path need not lie in that folder, nor exist.
  std::function<fs::path(const fs::path& folder, const fs::path& goodConfig)> prepare;
  // Text that must appear in the service's log; the reply does not tell the reasons apart.
  std::string why;
  // Set for a case whose preparation changes a file's owner, which an ordinary user may not do.
  bool needsRoot = false;
};

class HostileConfigFileTest : public BadInputTest,
                              public testing::WithParamInterface<ConfigFileCase> {};

// The core path sent is the installation's own, so the configuration file is the one thing left to
// refuse.
TEST_P(HostileConfigFileTest, IsRefusedWithoutOpeningItAsRoot) {
  // The skip leaves the test before prepare runs, so the chown is not attempted without root.
  if (GetParam().needsRoot && geteuid() != 0) GTEST_SKIP() << "needs root to chown";
  const fs::path path = GetParam().prepare(temp.path(), goodConfig);
  const std::string reply = service->startRequest(path, installation->core);
  // One answer whatever the reason; the reason is in the service's log.
  ExpectRefusedAndServing(reply, "error\nconfiguration file refused: " + path.string() +
                                     " is not a regular file of the caller's own, readable by "
                                     "the caller, of at most 4194304 bytes");
  // The generic reply would also match a refusal for the wrong reason; the log shows that the
  // intended check was the one that refused.
  EXPECT_NE(service->serviceLog().find(GetParam().why), std::string::npos) << service->serviceLog();
}

INSTANTIATE_TEST_SUITE_P(
    Files, HostileConfigFileTest,
    testing::Values(
        ConfigFileCase{"Link",
                       [](const fs::path& folder, const fs::path& good) {
                         // The link leads to the configuration that SetUp started successfully, so
                         // it is the link itself that is refused and not what it points to.
                         fs::create_symlink(good, folder / "link.json");
                         return folder / "link.json";
                       },
                       "is a link"},
        ConfigFileCase{"LinkToSystemFile",
                       [](const fs::path& folder, const fs::path&) {
                         fs::create_symlink("/etc/shadow", folder / "shadow.json");
                         return folder / "shadow.json";
                       },
                       "is a link"},
        ConfigFileCase{"Directory",
                       [](const fs::path& folder, const fs::path&) {
                         fs::create_directory(folder / "dir.json");
                         return folder / "dir.json";
                       },
                       "is not a regular file"},
        ConfigFileCase{"Fifo",
                       [](const fs::path& folder, const fs::path&) {
                         // Opening a FIFO for reading normally blocks until a writer comes, and
                         // none does here. A service that opened the file before looking at its
                         // kind could hang on this case.
                         mkfifo((folder / "fifo.json").c_str(), 0600);
                         return folder / "fifo.json";
                       },
                       "is not a regular file"},
        ConfigFileCase{"Device",
                       [](const fs::path&, const fs::path&) { return fs::path("/dev/zero"); },
                       "is not a regular file"},
        ConfigFileCase{"AnotherUsersFile",
                       [](const fs::path& folder, const fs::path& good) {
                         fs::copy_file(good, folder / "theirs.json");
                         // The file is a copy of the good configuration, so only its owner
                         // differs. EXPECT_EQ is used because ASSERT_EQ returns void and cannot
                         // stand in a lambda that returns a path.
                         EXPECT_EQ(chown((folder / "theirs.json").c_str(), 65534, 65534), 0);
                         return folder / "theirs.json";
                       },
                       "does not belong to the caller", true},
        ConfigFileCase{"Huge",
                       [](const fs::path& folder, const fs::path&) {
                         // 5 * 1024 * 1024 is 5242880 bytes, above the limit of 4194304. The
                         // unnamed stream is closed at the end of this statement, so the whole
                         // size is on disk before the path is sent.
                         std::ofstream(folder / "huge.json") << std::string(5 * 1024 * 1024, ' ');
                         return folder / "huge.json";
                       },
                       "is larger than 4194304 bytes"},
        ConfigFileCase{"Relative",
                       [](const fs::path&, const fs::path&) { return fs::path("good.json"); },
                       "is not an absolute path"},
        ConfigFileCase{"Missing",
                       [](const fs::path& folder, const fs::path&) { return folder / "none.json"; },
                       "No such file or directory (errno 2)."}),
    [](const testing::TestParamInfo<ConfigFileCase>& info) { return info.param.name; });

// A start naming a good configuration and a core path made hostile by `prepare`, which may also
// change the installation.
struct CorePathCase {
  std::string name;
  // Returns the core path to send. The installation is passed as const, but the files it names may
  // be replaced or given other permissions on disk.
  std::function<fs::path(const Installation& installation, const fs::path& folder)> prepare;
  // Text expected in the reply itself, unlike the reason of a ConfigFileCase, which is looked for
  // in the log.
  std::string why;
};

class HostileCorePathTest : public BadInputTest,
                            public testing::WithParamInterface<CorePathCase> {};

TEST_P(HostileCorePathTest, IsRefused) {
  // This runs after SetUp has started a core from the untouched installation, so the changes
  // affect just the second start.
  const fs::path core = GetParam().prepare(*installation, temp.path());
  const std::string reply = service->startRequest(goodConfig, core);
  ExpectRefusedAndServing(reply, "error\ncore program refused: ");
  EXPECT_NE(reply.find(GetParam().why), std::string::npos) << reply;
}

// Puts `target` where the installation's core program was, as a link.
void ReplaceCoreWithLink(const Installation& installation, const fs::path& target) {
  // Creating a link fails when the name is taken, so the program has to go first.
  fs::remove(installation.core);
  fs::create_symlink(target, installation.core);
}

// The first three paths fail on where they point or how they are written: a copy of the right
// program elsewhere is not accepted, and neither is a detour through "..". The last three send the
// expected path and fail on what is found there: a link leading out, or permissions that let
// others change the program or its folder.
INSTANTIATE_TEST_SUITE_P(
    Paths, HostileCorePathTest,
    testing::Values(CorePathCase{"DotDotOutOfTheFolder",
                                 [](const Installation& inst, const fs::path& folder) {
                                   fs::copy_file(inst.core, folder / "sing-box");
                                   return inst.folder / ".." / "sing-box";
                                 },
                                 "is not the sing-box of this installation"},
                    CorePathCase{"DotDotBackIntoTheFolder",
                                 [](const Installation& inst, const fs::path&) {
                                   // Resolved, this is vendor/sing-box/linux/x64/sing-box inside
                                   // the installation folder, yet the ".." in it is enough for a
                                   // refusal.
                                   return inst.folder / "vendor" / ".." / "vendor" / "sing-box" /
                                          "linux" / "x64" / "sing-box";
                                 },
                                 "is not the sing-box of this installation"},
                    CorePathCase{"ProgramInAUsersTemporaryFolder",
                                 [](const Installation& inst, const fs::path& folder) {
                                   fs::copy_file(inst.core, folder / "sing-box");
                                   return folder / "sing-box";
                                 },
                                 "is not the sing-box of this installation"},
                    CorePathCase{"LinkOutOfTheFolder",
                                 [](const Installation& inst, const fs::path& folder) {
                                   fs::copy_file(inst.core, folder / "elsewhere");
                                   ReplaceCoreWithLink(inst, folder / "elsewhere");
                                   return inst.core;
                                 },
                                 "leads outside the installation folder"},
                    CorePathCase{"CoreOthersCanWrite",
                                 [](const Installation& inst, const fs::path&) {
                                   // Mode 0777 adds write permission for group and others; path
                                   // and contents stay right.
                                   fs::permissions(inst.core, fs::perms(0777));
                                   return inst.core;
                                 },
                                 "can be changed by other users"},
                    CorePathCase{"FolderOthersCanWrite",
                                 [](const Installation& inst, const fs::path&) {
                                   // Whoever can write to the folder can swap the program for
                                   // another one, so the program's own permissions are not enough.
                                   fs::permissions(inst.core.parent_path(), fs::perms(0777));
                                   return inst.core;
                                 },
                                 "lies in a folder that other users can change"}),
    [](const testing::TestParamInfo<CorePathCase>& info) { return info.param.name; });

struct GuardCase {
  std::string name;
  // A JSON merge patch for the valid configuration: objects are merged, while lists and plain
  // values are replaced.
  std::string patch;
  std::string refused;
};

class RefusedConfigurationTest : public BadInputTest,
                                 public testing::WithParamInterface<GuardCase> {};

TEST_P(RefusedConfigurationTest, IsRefusedNamingTheOption) {
  Json config = Json::parse(ValidCoreConfig());
  // A patch that is not an object replaces the whole document. NotJson therefore sends the text
  // "just text" in quotes, which is valid JSON but no object. TorOutbound replaces the outbounds
  // list, so its entry has index 0 in the reply.
  config.merge_patch(Json::parse(GetParam().patch));
  const std::string reply =
      service->startRequest(WriteConfig("refused.json", config.dump()), installation->core);
  ExpectRefusedAndServing(reply, "error\nconfiguration refused: " + GetParam().refused);
}

INSTANTIATE_TEST_SUITE_P(
    Options, RefusedConfigurationTest,
    testing::Values(
        GuardCase{"CacheFilePath",
                  R"({"experimental":{"cache_file":{"enabled":true,"path":"/etc/ld.so.preload"}}})",
                  "option experimental.cache_file.path is not allowed"},
        GuardCase{"LocalRuleSet",
                  R"({"route":{"rule_set":[{"type":"local","tag":"r","path":"/root/r.srs"}]}})",
                  "option route.rule_set[0].type \"local\" is not allowed"},
        GuardCase{"TorOutbound",
                  R"({"outbounds":[{"type":"tor","tag":"t","executable_path":"/tmp/x"}]})",
                  "option outbounds[0].type \"tor\" is not allowed"},
        GuardCase{"NotJson", R"("just text")", "not a JSON object"}),
    [](const testing::TestParamInfo<GuardCase>& info) { return info.param.name; });

// Unlike the refused options, log.output does not stop the start: the service removes it from its
// own copy of the configuration and notes that in the log.
TEST_F(BadInputTest, LogFileOptionIsDroppedAndTheCoreStarts) {
  Json config = Json::parse(ValidCoreConfig());
  const fs::path target = temp.path() / "written-by-root.log";
  config["log"]["output"] = target.string();
  EXPECT_EQ(service->startRequest(WriteConfig("output.json", config.dump()), installation->core),
            "ok\nstarted");
  const Json copy = Json::parse(ReadFile(service->configCopy()));
  // The copy is const, and reading a member that way requires it to exist, so this line also
  // relies on the rest of the log section having been kept.
  EXPECT_FALSE(copy["log"].contains("output"));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_NE(service->serviceLog().find("configuration option log.output dropped"),
            std::string::npos);
}

TEST_F(BadInputTest, ClientThatSendsNothingDoesNotHoldTheService) {
  // A client that connects and stays silent is given up on after a few seconds.
  const int silent = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  // Zeroed, so that copying at most one byte less than the field holds leaves the socket path
  // terminated.
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, service->socket().c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(connect(silent, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // Answered while the silent connection is still open and waiting.
  EXPECT_EQ(service->reply("status\n"), "ok\nrunning");
  char reply[64] = {};
  // Waits until the service gives up on the client. The reply has 5 + 1 + 11 = 17 bytes, and a
  // SOCK_SEQPACKET socket keeps message boundaries, so one call receives it whole.
  EXPECT_EQ(recv(silent, reply, sizeof reply, 0), 17);
  EXPECT_EQ(std::string(reply), "error\nread failed");
  close(silent);
}

}  // namespace
}  // namespace nimbo::tunnel_test
