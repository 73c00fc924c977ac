// The service's socket is open to every local user, so each request is judged by who sent it:
// the core belongs to the user who started it, and another user may neither replace nor stop it
// nor read its messages. The requests come from child processes that dropped to other uids.
#include "tunnel_fixture.h"

namespace nimbo::tunnel_test {
namespace {

constexpr uid_t kOwner = 65534;
constexpr uid_t kIntruder = 65532;
constexpr char kForeignReply[] = "error\nthe tunnel was started by another user";

class OtherUserTest : public TunnelServiceTest {
 protected:
  void SetUp() override {
    NIMBO_REQUIRE_STANDIN_CORE();
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
    StartService();
    ASSERT_EQ(StartAs(kOwner, WriteConfigAs(kOwner, "owner.json")), "ok\nstarted");
    cores = service->cores();
    ASSERT_EQ(cores.size(), 1u);
  }

  std::vector<pid_t> cores;
};

TEST_F(OtherUserTest, AnotherUserCanNeitherReplaceNorStopTheCore) {
  EXPECT_EQ(StartAs(kIntruder, WriteConfigAs(kIntruder, "intruder.json")), kForeignReply);
  EXPECT_EQ(ReplyAs(kIntruder, "stop\n"), kForeignReply);
  EXPECT_EQ(service->cores(), cores);
  EXPECT_EQ(CoreRuns(), 1u);
  // Whether it runs is no secret.
  EXPECT_EQ(ReplyAs(kIntruder, "status\n"), "ok\nrunning");
}

TEST_F(OtherUserTest, TheOwnerCanReplaceAndStopIt) {
  EXPECT_EQ(StartAs(kOwner, WriteConfigAs(kOwner, "again.json")), "ok\nstarted");
  EXPECT_EQ(CoreRuns(), 2u);
  EXPECT_EQ(ReplyAs(kOwner, "stop\n"), "ok\nstopped");
  EXPECT_TRUE(service->cores().empty());
}

TEST_F(OtherUserTest, RootCanStopAnyonesCore) {
  EXPECT_EQ(service->reply("stop\n"), "ok\nstopped");
  EXPECT_TRUE(service->cores().empty());
}

TEST_F(OtherUserTest, OnlyTheOwnerReadsTheLastMessageAndLog) {
  ASSERT_EQ(ReplyAs(kOwner, "stop\n"), "ok\nstopped");
  const std::string ownerView = ReplyAs(kOwner, "status\n");
  EXPECT_EQ(ownerView.rfind("ok\nstopped\nsing-box stopped.\n", 0), 0u) << ownerView;
  EXPECT_EQ(ReplyAs(kIntruder, "status\n"), "ok\nstopped\n\n");
  // A stop from someone else when nothing runs changes nothing of the owner's.
  EXPECT_EQ(ReplyAs(kIntruder, "stop\n"), "ok\nstopped");
  EXPECT_EQ(ReplyAs(kOwner, "status\n"), ownerView);
  // Once stopped, the core is nobody's: another user may start their own.
  EXPECT_EQ(StartAs(kIntruder, WriteConfigAs(kIntruder, "intruder.json")), "ok\nstarted");
}

// A file of the intruder's inside a folder only root may enter: the service must not reach it
// for the intruder, and must answer the same whether or not something lies there.
TEST_F(OtherUserTest, ConfigurationPathIsFollowedWithTheCallersRights) {
  const fs::path hidden = temp.path() / "root-only";
  fs::create_directory(hidden);
  fs::permissions(hidden, fs::perms(0700));
  const fs::path theirs = hidden / "theirs.json";
  WriteFile(theirs, ValidCoreConfig(), fs::perms(0600));
  ASSERT_EQ(chown(theirs.c_str(), kIntruder, kIntruder), 0);
  WriteFile(hidden / "roots.json", ValidCoreConfig(), fs::perms(0600));

  const std::string suffix =
      " is not a regular file of the caller's own, readable by the caller, of at most 4194304 "
      "bytes";
  for (const fs::path& path : {theirs, hidden / "roots.json", hidden / "none.json"}) {
    EXPECT_EQ(StartAs(kIntruder, path),
              "error\nconfiguration file refused: " + path.string() + suffix);
  }
  EXPECT_EQ(service->cores(), cores);
  EXPECT_EQ(CoreRuns(), 1u);
}

TEST_F(OtherUserTest, SelectorsNamingOtherUsersAreRefused) {
  // The owner restarts with a core that would capture root's traffic and leave its own alone.
  Json config = Json::parse(ValidCoreConfig());
  config["inbounds"][0]["include_uid"] = Json::array({0});
  config["inbounds"][0]["exclude_uid"] = Json::array({kOwner});
  const std::string reply = StartAs(kOwner, WriteConfigAs(kOwner, "capture.json", config.dump()));
  EXPECT_EQ(reply,
            "error\nconfiguration refused: option inbounds[0].include_uid (names another user) is "
            "not allowed");
  EXPECT_EQ(service->cores(), cores);
}

}  // namespace
}  // namespace nimbo::tunnel_test
