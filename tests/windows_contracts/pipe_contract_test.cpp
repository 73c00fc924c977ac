// The Windows ends of the tunnel's request channel (the service's pipe server, the runner's pipe
// client, the elevation) against a double of the Win32 calls that holds each call to its
// documented contract: who may impersonate when, whose process token a user may open, what a
// busy pipe answers, which thread state the shell needs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "tunnel_link/pipe_client.h"
#include "tunnel_link/pipe_server.h"
#include "tunnel_link/protocol.h"
#include "tunnel_link/shell_elevation.h"
#include "windows_contracts/strict_windows.h"

namespace nimbo::test {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using tunnel::Caller;
using tunnel::ServiceExchange;
using tunnel::win32::exchangeOverPipe;
using tunnel::win32::PipeServer;

const std::string kPipe = R"(\\.\pipe\NimboClientTunnel)";
const std::string kService = "NimboTunnelService";
// The id matters as much as the account: startService registers it with the service manager, and
// the owner test uses a system process with id 701 that must be refused.
const Process kServiceProcess = StrictWindows::localSystem(700);
const Process kAlice = StrictWindows::user("S-1-5-21-11-22-33-1001", 5001);
const Process kBob = StrictWindows::user("S-1-5-21-11-22-33-1002", 5002);
const Process kAdmin = StrictWindows::elevatedAdministrator("S-1-5-21-11-22-33-500", 5003);

constexpr const char* kOwnerRefusal = "The pipe does not belong to the system.";
// The test's own copy of the server's limit, to be changed together with it. With a lower limit in
// the server the held requests never reach 32; with a higher one Bob's extra request is answered.
constexpr std::size_t kMaxConnectionsPerUser = 32;

// The views made with as() act for different processes on one shared system, so breaches() on
// system_ covers the calls of the server and of every client.
class PipeContracts : public ::testing::Test {
 protected:
  void TearDown() override {
    // A test that never called startService has no server to stop. The breaches are read after the
    // join, so the serving thread's last calls are included.
    if (server_) {
      server_->stop();
      serving_.join();
    }
    EXPECT_THAT(system_.breaches(), IsEmpty());
  }

  // The service, running as LocalSystem and known to the service manager by its process id,
  // answers every request with `handler`.
  void startService(tunnel::RequestHandler handler) {
    // Kept in a member because the serving thread goes on using it after this function has
    // returned.
    handler_ = std::move(handler);
    // The values are installed, running and process id, as the cases of the owner test show.
    system_.setService(kService, {true, true, kServiceProcess.id});
    server_ = std::make_unique<PipeServer>(service_);
    std::string error;
    Dword failure = 0;
    // The pipe is opened before the thread starts, so it already exists when the test's first
    // client looks for it.
    ASSERT_TRUE(server_->open(kPipe, error, failure)) << error;
    serving_ = std::thread([this] { server_->run(handler_, {}); });
  }

  ServiceExchange exchangeAs(const Process& process, std::string_view request,
                             std::chrono::milliseconds replyWait = 10s) {
    // Each call gets its own view, so several threads can make exchanges at once under different
    // accounts.
    StrictWindows view = system_.as(process);
    return exchangeOverPipe(view, kPipe, kService, request, replyWait);
  }

  StrictWindows system_;
  // Made from system_, so it must be declared after it; server_ in turn is built on this view and
  // is destroyed before it.
  StrictWindows service_ = system_.as(kServiceProcess);
  tunnel::RequestHandler handler_;
  std::unique_ptr<PipeServer> server_;
  std::thread serving_;
};

std::string WhoAsks(const Caller& caller, std::string_view /*request*/) {
  return "ok\n" + caller.identity() + (caller.privileged() ? " privileged" : " user");
}

TEST_F(PipeContracts, TheServiceKnowsEachCallerByTheirAccount) {
  startService(WhoAsks);
  struct Case {
    const Process* caller;
    std::string reply;
  };
  // One server answers all three callers in turn, so an identity or privilege left over from the
  // previous caller would show up in the next reply.
  for (const Case& c : {Case{&kAdmin, "ok\nS-1-5-21-11-22-33-500 privileged"},
                        Case{&kAlice, "ok\nS-1-5-21-11-22-33-1001 user"},
                        Case{&kBob, "ok\nS-1-5-21-11-22-33-1002 user"}}) {
    const ServiceExchange exchange = exchangeAs(*c.caller, "status\n");
    EXPECT_TRUE(exchange.ok) << exchange.error;
    EXPECT_EQ(exchange.reply, c.reply);
  }
}

TEST_F(PipeContracts, AFileTheCallerNamesIsReadWithTheCallersRights) {
  system_.addFile(R"(C:\Users\alice\config.json)", "{}", {kAlice.account.sid});
  // The handler runs on the service's side and takes the whole request as the path, which is why
  // these requests have no line end.
  startService([](const Caller& caller, std::string_view request) {
    const tunnel::CallerFile file = caller.readFile(std::string(request), 1024);
    return file.error.empty() ? "ok\n" + file.contents : "error\n" + file.error;
  });
  EXPECT_EQ(exchangeAs(kAlice, R"(C:\Users\alice\config.json)").reply, "ok\n{}");
  // Error 5 is access denied. The file exists and Alice has just read it with the same request, so
  // only the caller's account makes the difference.
  EXPECT_EQ(exchangeAs(kBob, R"(C:\Users\alice\config.json)").reply,
            "error\ncannot open " + tunnel::quoteClientText(R"(C:\Users\alice\config.json)") +
                ": Win32 error 5.");
  EXPECT_THAT(exchangeAs(kBob, "config.json").reply, HasSubstr("is not an absolute path"));
}

TEST_F(PipeContracts, AnOrdinaryUserTalksToTheServiceAndToNoOtherPipe) {
  // The accepting half of the owner check: a caller without privileges must be able to verify the
  // real service's pipe, and TearDown fails the test if a call on the way broke its contract.
  startService(WhoAsks);
  const ServiceExchange exchange = exchangeAs(kAlice, "status\n");
  EXPECT_TRUE(exchange.ok) << exchange.error;
}

TEST(PipeOwnerContracts, APipeThatIsNotTheRunningServicesGetsNoRequest) {
  struct Case {
    const char* name;
    Process creator;
    ServiceStatus service;
  };
  // The third case has the right account but id 701 instead of 700. The fourth and fifth have the
  // right process, but the service manager reports the service as stopped or not installed.
  // Account, id and status must all fit.
  const Case cases[] = {
      {"an ordinary user's pipe", kBob, {true, true, kServiceProcess.id}},
      {"an elevated administrator's pipe", kAdmin, {true, true, kServiceProcess.id}},
      {"a system process other than the service",
       StrictWindows::localSystem(701),
       {true, true, kServiceProcess.id}},
      {"the service's own process while it is not running",
       kServiceProcess,
       {true, false, kServiceProcess.id}},
      {"a system process while the service is not installed", kServiceProcess, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    StrictWindows system;
    system.setService(kService, c.service);
    StrictWindows creator = system.as(c.creator);
    Dword error = 0;
    const Handle pipe = creator.createPipe(kPipe, true, error);
    ASSERT_NE(pipe, tunnel::win32::invalidHandle());
    StrictWindows alice = system.as(kAlice);
    const ServiceExchange exchange = exchangeOverPipe(alice, kPipe, kService, "status\n", 1s);
    EXPECT_FALSE(exchange.ok);
    EXPECT_FALSE(exchange.delivered);
    EXPECT_THAT(exchange.error, HasSubstr(kOwnerRefusal));
    // Counted over the whole system, this shows that no byte of the request left the client,
    // whatever the exchange reports.
    EXPECT_EQ(system.count("WriteFile"), 0);
    creator.closeHandle(pipe);
    EXPECT_THAT(system.breaches(), IsEmpty());
  }
}

TEST_F(PipeContracts, AConnectionThatSendsNothingKeepsNobodyElseOut) {
  startService(WhoAsks);
  StrictWindows bob = system_.as(kBob);
  Dword error = 0;
  // Bob connects and says nothing; the service gives up on him only after seconds.
  Handle held = tunnel::win32::invalidHandle();
  // The serving thread may not be listening yet when Bob first tries, so a failed open is followed
  // by a wait of up to a second and another try.
  for (int attempt = 0; attempt < 100 && held == tunnel::win32::invalidHandle(); ++attempt) {
    held = bob.openPipe(kPipe, error);
    if (held == tunnel::win32::invalidHandle()) bob.waitPipe(kPipe, 1000, error);
  }
  ASSERT_NE(held, tunnel::win32::invalidHandle());
  // Bob's connection stays open during this exchange, so a server that handled one client at a
  // time would keep Alice waiting for him.
  const ServiceExchange exchange = exchangeAs(kAlice, "status\n");
  EXPECT_TRUE(exchange.ok) << exchange.error;
  EXPECT_EQ(exchange.reply, "ok\nS-1-5-21-11-22-33-1001 user");
  bob.closeHandle(held);
}

// The service's side played by the test: one instance of the pipe at a time, each served by
// hand.
class HandServedPipe {
 public:
  explicit HandServedPipe(StrictWindows& system) : service_(system.as(kServiceProcess)) {
    system.setService(kService, {true, true, kServiceProcess.id});
  }
  ~HandServedPipe() {
    for (const Handle handle : instances_) service_.closeHandle(handle);
  }
  HandServedPipe(const HandServedPipe&) = delete;
  HandServedPipe& operator=(const HandServedPipe&) = delete;

  // The flag passed to createPipe is true only for the first instance. The handles belong to
  // instances_, and the destructor closes them.
  Handle addInstance() {
    Dword error = 0;
    const Handle instance = service_.createPipe(kPipe, instances_.empty(), error);
    instances_.push_back(instance);
    return instance;
  }
  // Waits for a client on `instance` and returns its request.
  std::string takeRequest(Handle instance) {
    // No test expects this text, so a client that never came shows up as a failed comparison.
    if (!service_.connectPipe(instance, nullptr)) return "(no client)";
    std::string request(4096, '\0');
    const Io read = service_.readPipe(instance, request.data(), 4096, 10000, nullptr);
    request.resize(read.bytes);
    return request;
  }
  void reply(Handle instance, const std::string& text) {
    service_.writePipe(instance, text.data(), static_cast<Dword>(text.size()), 10000, nullptr);
    char ignored = 0;
    // The client sends nothing after its request, so this read ends when it closes its end or
    // after 10 seconds. Until then the reply is not abandoned unread.
    service_.readPipe(instance, &ignored, 1, 10000, nullptr);
  }

 private:
  StrictWindows service_;
  std::vector<Handle> instances_;
};

// Bob's open connection on the service's only listening instance: every other client meets a
// busy pipe until it is closed.
struct HeldInstance {
  // Kept beside the handle because the handle has to be closed through the view that opened it.
  StrictWindows bob;
  Handle held = nullptr;
};

HeldInstance holdTheOnlyInstance(StrictWindows& system, HandServedPipe& service) {
  service.addInstance();
  HeldInstance holder{system.as(kBob)};
  Dword error = 0;
  // May be the invalid handle, so each test checks it before relying on the pipe being busy.
  holder.held = holder.bob.openPipe(kPipe, error);
  return holder;
}

TEST(BusyPipeContracts, AClientWaitsForAFreeInstanceInsteadOfGivingUp) {
  StrictWindows system;
  HandServedPipe service(system);
  auto [bob, held] = holdTheOnlyInstance(system, service);
  ASSERT_NE(held, tunnel::win32::invalidHandle());

  ServiceExchange exchange;
  std::thread alice([&] {
    StrictWindows view = system.as(kAlice);
    exchange = exchangeOverPipe(view, kPipe, kService, "status\n", 10s);
  });
  // Only once Alice waits does an instance come free.
  const bool waited = system.waitForCount("WaitNamedPipe", 1);
  const Handle second = service.addInstance();
  // If Alice never waited she has already given up, and taking a request would wait for a client
  // that does not come. The test then goes straight to the join and reports the failure.
  if (waited) {
    EXPECT_EQ(service.takeRequest(second), "status\n");
    service.reply(second, "ok\nrunning");
  }
  alice.join();
  EXPECT_TRUE(waited) << "the client did not wait for the busy pipe";
  EXPECT_TRUE(exchange.ok) << exchange.error;
  EXPECT_EQ(exchange.reply, "ok\nrunning");
  bob.closeHandle(held);
  EXPECT_THAT(system.breaches(), IsEmpty());
}

TEST(BusyPipeContracts, APipeThatStaysBusyIsReportedBusyNotMissing) {
  StrictWindows system;
  HandServedPipe service(system);
  auto [bob, held] = holdTheOnlyInstance(system, service);
  ASSERT_NE(held, tunnel::win32::invalidHandle());
  StrictWindows alice = system.as(kAlice);
  const ServiceExchange exchange = exchangeOverPipe(alice, kPipe, kService, "stop\n", 300ms);
  EXPECT_FALSE(exchange.ok);
  // Busy and not delivered together tell the caller that the service exists but has not seen the
  // request.
  EXPECT_FALSE(exchange.delivered);
  EXPECT_TRUE(exchange.busy) << "a busy service would be reinstalled: " << exchange.error;
  EXPECT_THAT(exchange.error, HasSubstr("busy"));
  bob.closeHandle(held);
  EXPECT_THAT(system.breaches(), IsEmpty());
}

TEST(HungServiceContracts, AServiceThatNeverAnswersCostsTheClientOnlyItsWait) {
  StrictWindows system;
  HandServedPipe service(system);
  const Handle instance = service.addInstance();
  std::string request;
  // Takes the request and never replies, while the instance stays open until the end of the test,
  // so the client sees silence and not a closed pipe.
  std::thread taker([&] { request = service.takeRequest(instance); });
  StrictWindows admin = system.as(kAdmin);
  const ServiceExchange exchange = exchangeOverPipe(admin, kPipe, kService, "status\n", 300ms);
  taker.join();
  EXPECT_EQ(request, "status\n");
  EXPECT_FALSE(exchange.ok);
  // Unlike on a busy pipe, the request did reach the service, so it may have been acted on
  // although no answer came. 1460 is the Windows timeout error.
  EXPECT_TRUE(exchange.delivered);
  EXPECT_EQ(exchange.error, "Failed to read tunnel service response. Win32 error 1460.");
  EXPECT_THAT(system.breaches(), IsEmpty());
}

TEST_F(PipeContracts, OneUsersOpenRequestsCannotTakeEveryPlace) {
  std::mutex mutex;
  std::condition_variable released;
  bool release = false;
  std::atomic<int> holding = 0;
  // The handler refers to locals of this test, so every held request has to be released and joined
  // before the body ends.
  startService([&](const Caller& caller, std::string_view request) -> std::string {
    if (request == "hold\n") {
      ++holding;
      std::unique_lock lock(mutex);
      released.wait(lock, [&] { return release; });
    }
    return "ok\n" + caller.identity();
  });
  std::vector<std::thread> bobs;
  // Sized in advance so that each thread writes to its own element and the vector never moves.
  std::vector<ServiceExchange> held(kMaxConnectionsPerUser);
  for (std::size_t i = 0; i < kMaxConnectionsPerUser; ++i) {
    bobs.emplace_back([&, i] { held[i] = exchangeAs(kBob, "hold\n"); });
  }
  for (int wait = 0; wait < 1000 && holding < static_cast<int>(kMaxConnectionsPerUser); ++wait) {
    std::this_thread::sleep_for(10ms);
  }
  // Not an assertion that returns: leaving here would destroy threads that are still joinable and
  // end the whole program.
  EXPECT_EQ(holding, static_cast<int>(kMaxConnectionsPerUser));

  const ServiceExchange oneMore = exchangeAs(kBob, "status\n", 2s);
  const ServiceExchange alice = exchangeAs(kAlice, "status\n", 2s);
  {
    // Changed under the lock, so a handler between its check and its wait cannot miss the
    // notification.
    std::lock_guard lock(mutex);
    release = true;
  }
  released.notify_all();
  for (std::thread& bob : bobs) bob.join();

  // The server may refuse by dropping the connection or by an error reply; both count, and only an
  // "ok" reply fails.
  EXPECT_FALSE(oneMore.ok && oneMore.reply.starts_with("ok")) << oneMore.reply;
  EXPECT_TRUE(alice.ok) << alice.error;
  EXPECT_EQ(alice.reply, "ok\nS-1-5-21-11-22-33-1001");
  for (const ServiceExchange& exchange : held) EXPECT_TRUE(exchange.ok) << exchange.error;
}

TEST(ElevationContracts, TheShellIsAskedFromAThreadWithCom) {
  struct Case {
    bool started;
    Dword error;
    Dword exitCode;
    bool expectStarted;
    bool expectDeclined;
  };
  // Started with exit code 5 still counts as started, since the installer itself failed. Only the
  // cancelled error means the user declined; error 2 is a plain failure to start.
  for (const Case& c : {Case{true, 0, 0, true, false}, Case{true, 0, 5, true, false},
                        Case{false, tunnel::win32::kErrorCancelled, 0, false, true},
                        Case{false, 2, 0, false, false}}) {
    StrictWindows system;
    system.setShellOutcome(c.started, c.error, c.exitCode);
    tunnel::ElevatedRun run;
    // A worker thread of its own, as the runner's channel calls come on one.
    std::thread worker([&] {
      // The new thread has no COM set up, so runAsAdministrator has to do that itself, or the
      // double records a breach.
      run = tunnel::win32::runAsAdministrator(system, R"(C:\Program Files\Nimbo Client\svc.exe)",
                                              "--install", 1s);
    });
    worker.join();
    EXPECT_EQ(run.started, c.expectStarted);
    EXPECT_EQ(run.declined, c.expectDeclined);
    // An installer that refused says so by its exit code, which the channel reports.
    EXPECT_EQ(run.finished, c.started);
    if (c.started) {
      EXPECT_EQ(run.exitCode, static_cast<int>(c.exitCode));
    }
    // Checked for the failed starts too: the shell must have been asked with this command even
    // when nothing ran.
    EXPECT_EQ(system.lastShellRun(), R"(C:\Program Files\Nimbo Client\svc.exe --install)");
    EXPECT_THAT(system.breaches(), IsEmpty());
  }
}

}  // namespace
}  // namespace nimbo::test
