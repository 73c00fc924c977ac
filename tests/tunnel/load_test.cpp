// A bounded load on the real service in console mode, over its loopback socket only: 2,000
// requests one after another and 8 clients at once, a mix of good, refused and broken requests.
// The service must answer every one correctly, keep no descriptor of a finished connection, and
// not grow; the figures are printed for the record.
#include <atomic>
#include <future>

#include "tunnel_fixture.h"

namespace nimbo::tunnel_test {
namespace {

std::size_t CountDescriptors(pid_t pid) {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& entry :
       fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
    ++count;
  }
  return count;
}

// The service closes a connection just after the client has its reply: the count is read once
// that last close is done. Those closes signal nothing the test could wait on, and the count
// itself is what is under test, so a pause ample for them rather than a wait for a figure.
std::size_t OpenDescriptors(pid_t pid) {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return CountDescriptors(pid);
}

long ResidentKilobytes(pid_t pid) {
  std::istringstream status(ReadFile("/proc/" + std::to_string(pid) + "/status"));
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

class LoadTest : public TunnelServiceTest {
 protected:
  void SetUp() override {
    StartService(CorePlace::none);
    const fs::path refusedConfig =
        WriteConfig("refused.json", R"({"experimental":{"clash_api":{}}})");
    const fs::path link = temp.path() / "link.json";
    fs::create_symlink(refusedConfig, link);
    const std::string core = installation->core.string();
    mix = {
        {"status\n", "ok\nstopped\n"},
        {"stop\n", "ok\nstopped"},
        {"STOP\n", "error\nunknown command"},
        {"", "error\nread failed"},
        {std::string(9000, 'x'), "error\nread failed"},
        {std::string("\x00\xff\xfe\x01", 4), "error\nunknown command"},
        {"start\n" + refusedConfig.string() + "\n" + core + "\n",
         "error\nconfiguration refused: option experimental.clash_api is not allowed"},
        {"start\n" + link.string() + "\n" + core + "\n", "error\nconfiguration file refused: "},
        {"start\n/tmp/x\n/usr/bin/env\n", "error\ncore program refused: "},
    };
  }

  // Sends request `index` of the mix; true when the reply is the expected one.
  bool Exchange(std::size_t index) const {
    const auto& [request, expected] = mix[index % mix.size()];
    const std::string reply = service->reply(request);
    return reply.rfind(expected, 0) == 0;
  }

  std::vector<std::pair<std::string, std::string>> mix;
};

TEST_F(LoadTest, ServesThousandsOfRequestsWithoutGrowing) {
  using Clock = std::chrono::steady_clock;
  const pid_t pid = service->pid();
  for (std::size_t i = 0; i < 100; ++i) ASSERT_TRUE(Exchange(i)) << i;  // warm up
  const std::size_t descriptorsBefore = OpenDescriptors(pid);
  const long memoryBefore = ResidentKilobytes(pid);

  constexpr std::size_t kSequential = 2000;
  std::size_t wrong = 0;
  const auto sequentialStart = Clock::now();
  for (std::size_t i = 0; i < kSequential; ++i) wrong += Exchange(i) ? 0 : 1;
  const auto sequentialTime = Clock::now() - sequentialStart;
  EXPECT_EQ(wrong, 0u);
  const long memoryAfterSequential = ResidentKilobytes(pid);

  constexpr std::size_t kClients = 8;
  constexpr std::size_t kPerClient = 250;
  std::atomic<std::size_t> concurrentWrong{0};
  const auto concurrentStart = Clock::now();
  std::vector<std::future<void>> clients;
  for (std::size_t client = 0; client < kClients; ++client) {
    clients.push_back(std::async(std::launch::async, [&, client] {
      for (std::size_t i = 0; i < kPerClient; ++i) {
        if (!Exchange(client + i)) ++concurrentWrong;
      }
    }));
  }
  for (auto& client : clients) client.get();
  const auto concurrentTime = Clock::now() - concurrentStart;
  EXPECT_EQ(concurrentWrong.load(), 0u);

  const std::size_t descriptorsAfter = OpenDescriptors(pid);
  const long memoryAfter = ResidentKilobytes(pid);
  EXPECT_TRUE(ProcessAlive(pid));
  EXPECT_EQ(descriptorsAfter, descriptorsBefore);
  // A leak detector, not a speed or size target: a few hundred bytes kept per request would
  // already show here. Under AddressSanitizer the service holds freed blocks in quarantine, up
  // to hundreds of megabytes, so its resident size says nothing; LeakSanitizer checks the
  // service when it ends instead.
#if !defined(__SANITIZE_ADDRESS__)
  EXPECT_LT(memoryAfter - memoryBefore, 2048) << "kB";
#endif

  const auto ms = [](auto duration) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(duration).count();
  };
  std::printf(
      "load: %zu sequential requests in %lld ms; %zu clients x %zu requests in %lld ms\n"
      "load: descriptors %zu -> %zu; resident memory %ld kB -> %ld kB (after sequential) -> "
      "%ld kB\n",
      kSequential, static_cast<long long>(ms(sequentialTime)), kClients, kPerClient,
      static_cast<long long>(ms(concurrentTime)), descriptorsBefore, descriptorsAfter, memoryBefore,
      memoryAfterSequential, memoryAfter);
  RecordProperty("sequential_ms", static_cast<int>(ms(sequentialTime)));
  RecordProperty("concurrent_ms", static_cast<int>(ms(concurrentTime)));
  RecordProperty("rss_before_kb", static_cast<int>(memoryBefore));
  RecordProperty("rss_after_kb", static_cast<int>(memoryAfter));
}

}  // namespace
}  // namespace nimbo::tunnel_test
