// `check -c FILE`: accepts what the client generates and refuses, with the core's message
// shapes, what a current core refuses (and the broken references the client must never make).
#include "client_config.h"
#include "refusals.h"

#include <gtest/gtest.h>

#include <functional>

namespace nimbo::standin_test {
namespace {

// Runs the core once on one file and returns its exit code together with its separate stdout and
// stderr texts. The environment is empty unless a test passes one, so switches take effect only
// where a test names them.
CoreResult check(const std::string& file, const Env& env = {}) {
  return runCore({"check", "-c", QString::fromStdString(file)}, env);
}

TEST(StandinCheck, AcceptsTheClientsLocalProxyConfiguration) {
  TempDir dir;
  CoreResult result = check(dir.writeJson("config.json", clientConfig(7897)));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  // A passing check is silent on both streams, so a stray warning fails the test even when the
  // exit code is 0.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
}

TEST(StandinCheck, AcceptsTheTunnelConfiguration) {
  TempDir dir;
  CoreResult result = check(dir.writeJson("config.json", tunClientConfig(2080)));
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.err, "");
}

TEST(StandinCheck, DeprecationSwitchTurnsTheFatalNoteIntoAWarning) {
  TempDir dir;
  Json config = clientConfig(7897);
  // Only the format of the server changes. It keeps the tag "remote", which DNS rules and
  // dns.final name, so no broken reference can be the cause of the refusal.
  config["dns"]["servers"][1] =
      Json{{"tag", "remote"}, {"address", "tls://8.8.8.8"}, {"detour", "proxy"}};
  std::string file = dir.writeJson("config.json", config);

  CoreResult refused = check(file);
  EXPECT_EQ(refused.exitCode, 1);

  // The same file is checked again and only the environment differs, so the switch alone turns
  // exit code 1 into 0.
  CoreResult allowed = check(file, {{"ENABLE_DEPRECATED_LEGACY_DNS_SERVERS", "true"}});
  EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
  EXPECT_EQ(allowed.err,
            "WARN[0000] legacy DNS servers is deprecated in sing-box 1.12.0 and will be removed "
            "in sing-box 1.14.0, checkout documentation for migration: "
            "https://sing-box.sagernet.org/migration/#migrate-to-new-dns-server-formats\n");
}

TEST(StandinCheck, WorkingDirectoryIsEnteredAndCreatedBeforeReading) {
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "work");
  dir.writeJson("work/config.json", clientConfig(7897));

  // The relative "config.json" is found only if the core enters the -D folder before opening it.
  // Here -D follows the command, below it precedes it, and both positions must work.
  CoreResult found =
      runCore({"check", "-D", QString::fromStdString(dir.file("work")), "-c", "config.json"});
  EXPECT_EQ(found.exitCode, 0) << found.err;

  // Two folder levels are missing, so the whole path must be created. The check still fails
  // because the new folder holds no configuration, and the message repeats the path as it was
  // given, not an absolute one.
  CoreResult missing = runCore(
      {"-D", QString::fromStdString(dir.file("fresh/folder")), "check", "-c", "config.json"});
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_EQ(missing.err,
            "FATAL[0000] read config at config.json: open config.json: no such file or "
            "directory\n");
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "fresh/folder"));
}

class StandinCheckRefusal : public testing::TestWithParam<Refusal> {};

// `check` refuses with the core's message; a row refused only when the core starts passes
// `check` and fails `run`, before anything is served.
TEST_P(StandinCheckRefusal, FailsWithTheCoresMessage) {
  const Refusal& row = GetParam();
  TempDir dir;
  const std::string file = writeRefusal(row, dir);
  CoreResult result = check(file);
  // For these rows `check` must pass without output. The result of `run` then replaces it, so the
  // three assertions below serve both kinds of row.
  if (row.refusedBy == RefusedBy::runOnly) {
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.err, "");
    result = runCore({"run", "-c", QString::fromStdString(file)});
  }
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, expectedFor(row, file));
}

// Names each test after its row instead of its index, so a failure reads
// Table/StandinCheckRefusal.FailsWithTheCoresMessage/TruncatedJson.
INSTANTIATE_TEST_SUITE_P(Table, StandinCheckRefusal, testing::ValuesIn(refusals()),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

// What a core builds and starts although it looks broken: `check` passes and `run` serves.
class StandinAcceptsOddity : public testing::TestWithParam<Acceptance> {};

TEST_P(StandinAcceptsOddity, CheckPassesAndRunServes) {
  TempDir dir;
  // `run` really listens here, so each row takes a port from freePort() instead of the fixed 7897
  // that is used where nothing gets served.
  Json config = clientConfig(freePort());
  GetParam().change(config);
  const std::string file = dir.writeJson("config.json", config);
  CoreResult result = check(file);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  RunningCore core(QStringList{"run", "-c", QString::fromStdString(file)});
  EXPECT_TRUE(core.waitUntilStarted()) << core.log();
}

INSTANTIATE_TEST_SUITE_P(Table, StandinAcceptsOddity, testing::ValuesIn(acceptedOddities()),
                         [](const testing::TestParamInfo<Acceptance>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace nimbo::standin_test
