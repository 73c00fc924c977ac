// The probe against real sockets on 127.0.0.1. Short limits are injected where a test waits for
// attempts to time out; everything else runs with the product's limits.
#include "nodes/latency_probe.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTimer>
#include <thread>

#include "nodes/loopback_listener.h"
#include "support/task_runner.h"

namespace nimbo {
namespace {

using namespace std::chrono_literals;
using test::BlackHoleListener;
using test::ConcurrentConnectionWatcher;
using test::LoopbackSocket;

const QString kLoopback = QStringLiteral("127.0.0.1");

LatencyResults measure(const QList<LatencyProbeTarget>& targets,
                       const IoNodeLatencyProbe& probe = IoNodeLatencyProbe()) {
  return test::run(probe.measure(targets));
}

TEST(LatencyProbe, NothingToMeasureOpensNoConnection) {
  const LoopbackSocket listener = LoopbackSocket::listening();
  EXPECT_TRUE(measure({}).isEmpty());
  const LatencyResults results = measure({{"no-host", "", listener.port()},
                                          {"no-port", kLoopback, 0},
                                          {"negative-port", kLoopback, -5}});
  EXPECT_TRUE(results.isEmpty());
  EXPECT_EQ(listener.drain(), 0);
}

TEST(LatencyProbe, SharedEndpointIsProbedOnceAndTheFigureShared) {
  const LoopbackSocket shared = LoopbackSocket::listening();
  const LoopbackSocket single = LoopbackSocket::listening();
  const LatencyResults results = measure({{"HK-01", kLoopback, shared.port()},
                                          {"HK-02", kLoopback, shared.port()},
                                          {"JP-01", kLoopback, single.port()},
                                          {"unusable", "", shared.port()},
                                          {"HK-03", kLoopback, shared.port()}});

  EXPECT_EQ(shared.drain(), 1);
  EXPECT_EQ(single.drain(), 1);
  ASSERT_EQ(results.size(), 4);
  EXPECT_FALSE(results.contains("unusable"));
  // A loopback handshake often completes within the first millisecond; it is still a success.
  EXPECT_GE(results["HK-01"], 1);
  EXPECT_EQ(results["HK-02"], results["HK-01"]);
  EXPECT_EQ(results["HK-03"], results["HK-01"]);
  EXPECT_GE(results["JP-01"], 1);
}

TEST(LatencyProbe, HostNamesAreResolvedAsPartOfConnecting) {
  const LoopbackSocket listener = LoopbackSocket::listening();
  const LatencyResults results = measure({{"named", "localhost", listener.port()}});
  ASSERT_TRUE(results.contains("named"));
  EXPECT_GE(results["named"], 1);
}

TEST(LatencyProbe, RefusedPortFailsWithoutWaitingForTheLimit) {
  const LoopbackSocket closed = LoopbackSocket::bound();  // bound, not listening: refuses
  const IoNodeLatencyProbe probe({.maxConcurrent = 12, .attempts = 2, .attemptTimeout = 30s});
  QElapsedTimer clock;
  clock.start();
  const LatencyResults results = measure({{"refused", kLoopback, closed.port()}}, probe);
  EXPECT_EQ(results.value("refused"), -1);
  EXPECT_LT(clock.elapsed(), 30'000);
}

TEST(LatencyProbe, PortOutOfRangeIsUnreachable) {
  EXPECT_EQ(measure({{"huge", kLoopback, 70000}}).value("huge"), -1);
}

TEST(LatencyProbe, SilentServerFailsAfterEveryAttemptTimedOut) {
  const BlackHoleListener blackHole;
  const auto limit = 250ms;
  const IoNodeLatencyProbe probe({.maxConcurrent = 12, .attempts = 2, .attemptTimeout = limit});
  QElapsedTimer clock;
  clock.start();
  const LatencyResults results = measure({{"silent", kLoopback, blackHole.port()}}, probe);
  EXPECT_EQ(results.value("silent"), -1);
  // Two attempts ran to their limit (coarse timers may fire up to 5% early).
  EXPECT_GE(clock.elapsed(), 2 * limit.count() * 9 / 10);
}

TEST(LatencyProbe, ServerAnsweringTheSecondAttemptReportsThatAttemptOnly) {
  const BlackHoleListener blackHole;
  const auto limit = 600ms;
  const IoNodeLatencyProbe probe({.maxConcurrent = 12, .attempts = 2, .attemptTimeout = limit});
  // The first attempt's SYN is dropped and would only be sent again after a second; freeing the
  // queue meanwhile lets the second attempt in at once.
  QTimer::singleShot(100ms, [&blackHole] { blackHole.release(); });
  const LatencyResults results = measure({{"late", kLoopback, blackHole.port()}}, probe);
  ASSERT_TRUE(results.contains("late"));
  EXPECT_GE(results["late"], 1);
  EXPECT_LT(results["late"], limit.count() * 9 / 10);
}

struct ConcurrencyCase {
  int endpoints;
  std::optional<int> maxConcurrent;  // none: the product's limit
  int expectedLimit;
};

class ProbeConcurrency : public testing::TestWithParam<ConcurrencyCase> {};

TEST_P(ProbeConcurrency, OpensUpToItsLimitAtOnceAndNeverMore) {
  const ConcurrencyCase c = GetParam();
  ConcurrentConnectionWatcher watcher(c.endpoints);
  QList<LatencyProbeTarget> targets;
  for (int i = 0; i < c.endpoints; ++i) {
    targets.append({QStringLiteral("node-%1").arg(i), kLoopback, watcher.port(i)});
  }
  const IoNodeLatencyProbe probe = c.maxConcurrent
                                       ? IoNodeLatencyProbe({.maxConcurrent = *c.maxConcurrent})
                                       : IoNodeLatencyProbe();

  // The probe issues its first connects before it first waits, and cannot close them before the
  // event loop runs: hold the loop back until the watcher has seen that first wave. Afterwards a
  // short pause in every loop pass lets the watcher keep up with the later waves.
  QCoro::Task<LatencyResults> measuring = probe.measure(targets);
  EXPECT_TRUE(watcher.waitUntilOpen(c.expectedLimit, 5s));
  QTimer pause;
  QObject::connect(&pause, &QTimer::timeout, [] { std::this_thread::sleep_for(1ms); });
  pause.start(0);
  const LatencyResults results = test::run(std::move(measuring));
  pause.stop();
  watcher.stop();

  ASSERT_EQ(results.size(), c.endpoints);
  for (const auto figure : results) EXPECT_GE(figure, 1);
  EXPECT_EQ(watcher.accepted(), c.endpoints);
  EXPECT_EQ(watcher.maxOpen(), c.expectedLimit);
}

INSTANTIATE_TEST_SUITE_P(Limits, ProbeConcurrency,
                         testing::Values(ConcurrencyCase{30, std::nullopt, 12},
                                         ConcurrencyCase{10, 3, 3}, ConcurrencyCase{5, 1, 1}));

}  // namespace
}  // namespace nimbo
