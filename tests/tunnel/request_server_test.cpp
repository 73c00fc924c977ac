// The request server in process: run() hands the caller's handler and log back only when no
// serving thread uses them any more, so the caller may destroy them as soon as it returns.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "tunnel_fixture.h"
#include "tunnel_link/request_server.h"
#include "tunnel_link/service_client.h"

namespace nimbo::tunnel_test {
namespace {

using namespace std::chrono_literals;

TEST(RequestServerTest, RunWaitsForTheLogLineOfARequestAlreadyAnswered) {
  TempDir temp;
  const std::string socket = (temp.path() / "run" / "tunnel.sock").string();
  tunnel::RequestServer server;
  std::string error;
  ASSERT_TRUE(server.open(socket, error)) << error;

  std::mutex mutex;
  std::condition_variable changed;
  bool logging = false;
  bool runReturned = false;
  bool runReturnedWhileLogging = false;

  // The log holds the serving thread after the client has its reply, until run() returns or a
  // bound passes; a run() that returned in that time would leave the thread inside a log the
  // caller is free to destroy.
  const tunnel::ServerLog log = [&](const std::string&) {
    std::unique_lock lock(mutex);
    logging = true;
    changed.notify_all();
    changed.wait_for(lock, 500ms, [&] { return runReturned; });
    runReturnedWhileLogging = runReturned;
  };
  std::thread serving([&] {
    server.run([](const tunnel::Caller&, std::string_view) { return std::string("ok\n"); }, log);
    std::lock_guard lock(mutex);
    runReturned = true;
    changed.notify_all();
  });

  const tunnel::ServiceExchange exchange = tunnel::exchangeWithService(socket, "status\n");
  EXPECT_TRUE(exchange.ok) << exchange.error;
  EXPECT_EQ(exchange.reply, "ok\n");
  bool logged = false;
  {
    std::unique_lock lock(mutex);
    logged = changed.wait_for(lock, 20s, [&] { return logging; });
  }
  server.stop();
  serving.join();
  EXPECT_TRUE(logged);
  EXPECT_FALSE(runReturnedWhileLogging);
}

}  // namespace
}  // namespace nimbo::tunnel_test
