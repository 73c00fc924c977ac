// Connections to the real service are served side by side: clients that connect and then say
// nothing hold nobody else up, and one user's pile of open connections is capped without
// touching anyone else's requests.
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>

#include "tunnel_fixture.h"

namespace nimbo::tunnel_test {
namespace {

constexpr std::size_t kConnectionsPerUser = 32;

class BusyClientsTest : public TunnelServiceTest {
 protected:
  void SetUp() override { StartService(CorePlace::none); }
  void TearDown() override {
    for (int fd : silent) close(fd);
  }

  // A connection that sends nothing; its replies are waited for at most 20 s.
  int ConnectSilently() {
    const int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, service->socket().c_str(), sizeof address.sun_path - 1);
    EXPECT_EQ(connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const timeval wait{20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    silent.push_back(fd);
    return fd;
  }

  // Whether the connection has had no reply so far.
  static bool Unanswered(int fd) {
    char byte = 0;
    return recv(fd, &byte, 1, MSG_DONTWAIT) < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
  }

  std::vector<int> silent;
};

TEST_F(BusyClientsTest, SilentClientsDelayNobody) {
  for (int i = 0; i < 6; ++i) ConnectSilently();
  const std::string reply = service->reply("status\n");
  EXPECT_EQ(reply.rfind("ok\nstopped\n", 0), 0u) << reply;
  // The status was served while all six were still being waited for.
  for (int fd : silent) EXPECT_TRUE(Unanswered(fd));
}

TEST_F(BusyClientsTest, OneUsersConnectionsAreCappedOthersAreServed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  // Far more than one user may hold: the last of them is turned away at once, whatever else of
  // this user's the service was still finishing when they came.
  for (std::size_t i = 0; i < 3 * kConnectionsPerUser; ++i) ConnectSilently();
  char reply[64] = {};
  EXPECT_EQ(recv(silent.back(), reply, sizeof reply - 1, 0), 18);
  EXPECT_STREQ(reply, "error\nservice busy");

  const std::string other = ReplyAs(65534, "status\n");
  EXPECT_EQ(other.rfind("ok\nstopped\n", 0), 0u) << other;
  // The first ones are still held, silent, while the other user was served.
  EXPECT_TRUE(Unanswered(silent[kConnectionsPerUser / 2]));
}

}  // namespace
}  // namespace nimbo::tunnel_test
