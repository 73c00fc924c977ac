// Node catalogue, configuration builder and latency probe timings.
//
//   nodes_bench --benchmark_filter=Prepare      # budget: under 2 ms
//   nodes_bench --benchmark_filter=Probe        # budget: see the counters of
//   ProbeLoopbackEndpoints
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QCoroTask>
#include <QLoggingCategory>
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "core_config/client_config.h"
#include "nodes/latency_probe.h"
#include "nodes/loopback_listener.h"
#include "nodes/proxy_node.h"

namespace nimbo {
namespace {

// Node i takes prefix i % 8, so node 0 is "HK-0" and node 9 is "Tokyo-9".
// PrepareClientConfigRuleMode selects "HK-0" by name, so the first prefix must stay in step with
// it.
const std::vector<std::string> kRegionPrefixes{"HK", "Tokyo",  "SG",        "Los Angeles",
                                               "US", "Taiwan", "Frankfurt", "London"};

// Builds a service configuration with nodeCount proxy nodes between a leading selector and a
// trailing direct outbound: 200 nodes give 202 outbounds. The number in each tag keeps tags unique
// although the prefixes repeat.
Json serviceConfig(int nodeCount) {
  Json config = Json::object();
  config["log"] = Json::object({{"level", "warn"}});
  config["dns"] = Json::parse(R"({"servers": [{"type": "udp", "tag": "remote",
                                  "server": "8.8.8.8", "detour": "proxy"}]})");
  config["inbounds"] = Json::array();
  Json selector = Json::object({{"type", "selector"}, {"tag", "proxy"}});
  Json members = Json::array();
  Json outbounds = Json::array();
  for (int i = 0; i < nodeCount; ++i) {
    const std::string tag = kRegionPrefixes[static_cast<std::size_t>(i) % kRegionPrefixes.size()] +
                            "-" + std::to_string(i);
    members.push_back(tag);
    // Types alternate by thirds and ports by halves, so the mix repeats every six nodes. Odd nodes
    // carry the port as a string, so the parser meets both forms: node 3 is vmess with "8443",
    // node 4 trojan with the number 443.
    outbounds.push_back(Json::object({{"type", i % 3 == 0 ? "vmess" : "trojan"},
                                      {"tag", tag},
                                      {"server", "node" + std::to_string(i) + ".example"},
                                      {"server_port", i % 2 == 0 ? Json(443) : Json("8443")},
                                      {"uuid", "00000000-0000-0000-0000-000000000000"}}));
  }
  selector["outbounds"] = members;
  // The selector goes in only after the loop, once its member list holds every node's tag; direct
  // is not among its members.
  outbounds.insert(outbounds.begin(), selector);
  outbounds.push_back(Json::object({{"type", "direct"}, {"tag", "direct"}}));
  config["outbounds"] = outbounds;
  config["route"] = Json::parse(R"({"rules": [{"domain_suffix": ["corp.example"],
                                   "outbound": "direct"}], "final": "proxy"})");
  return config;
}

QList<CustomRule> customRules(int count) {
  QList<CustomRule> rules;
  for (int i = 0; i < count; ++i) {
    // Type and action both come from i % 3, so they are always paired: domain suffix with proxy,
    // domain with direct, IP/CIDR with block. The casts rely on both enumerations having three
    // members.
    const auto type = static_cast<CustomRuleType>(i % 3);
    const QString value = type == CustomRuleType::ipCidr
                              ? QStringLiteral("10.%1.0.0/16").arg(i)
                              : QStringLiteral(" ..Site%1.Example.COM ").arg(i);
    rules.append(CustomRule(QString::number(i), type, value, static_cast<CustomRuleAction>(i % 3),
                            i % 7 != 0));
  }
  return rules;
}

void ParseAndSortNodes(benchmark::State& state) {
  // Built before the loop, so that only the parsing is timed.
  const Json config = serviceConfig(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    benchmark::DoNotOptimize(ProxyNode::parseConfig(config));
  }
}
BENCHMARK(ParseAndSortNodes)->Arg(500)->Unit(benchmark::kMicrosecond);

void SortMeasuredNodes(benchmark::State& state) {
  QList<ProxyNode> nodes = ProxyNode::parseConfig(serviceConfig(static_cast<int>(state.range(0))));
  for (qsizetype i = 0; i < nodes.size(); ++i) {
    // Every fifth node gets -1. The others get scattered, distinct figures, since 37 and 900 share
    // no factor: node 24 gets 888 and node 26 gets 62.
    nodes[i] = nodes[i].withMeasuredLatency(i % 5 == 0 ? -1 : (i * 37) % 900);
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(sortedNodes(nodes));
  }
}
BENCHMARK(SortMeasuredNodes)->Arg(500)->Unit(benchmark::kMicrosecond);

void PrepareClientConfigRuleMode(benchmark::State& state) {
  const Json config = serviceConfig(200);
  const QList<CustomRule> rules = customRules(50);
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        prepareClientConfig(config, QStringLiteral("HK-0"), RoutingMode::rule, rules));
  }
}
BENCHMARK(PrepareClientConfigRuleMode)->Unit(benchmark::kMicrosecond);

// One probe over n loopback endpoints. Counters: the slowest single connect the probe reported
// and the budget 1.5 x ceil(n / 12) x that connect + 20 ms, both in milliseconds.
void ProbeLoopbackEndpoints(benchmark::State& state) {
  const int count = static_cast<int>(state.range(0));
  std::vector<test::LoopbackSocket> listeners;
  QList<LatencyProbeTarget> targets;
  for (int i = 0; i < count; ++i) {
    listeners.push_back(test::LoopbackSocket::listening(1024));
    targets.append(
        {QStringLiteral("node-%1").arg(i), QStringLiteral("127.0.0.1"), listeners.back().port()});
  }
  const IoNodeLatencyProbe probe;
  std::int64_t slowest = 0;
  for (auto _ : state) {
    // waitFor() runs an event loop until the probe's task is done, so one iteration covers one
    // complete measurement.
    const LatencyResults results = QCoro::waitFor(probe.measure(targets));
    // Checking the results and draining the listeners stay outside the measured time.
    state.PauseTiming();
    // The maximum is carried over all iterations, so the budget follows the slowest connect of the
    // whole run.
    for (const std::int64_t figure : results) slowest = std::max(slowest, figure);
    if (results.size() != count ||
        std::any_of(results.begin(), results.end(), [](std::int64_t f) { return f < 1; })) {
      state.SkipWithError("a loopback endpoint was not reached");
    }
    for (const test::LoopbackSocket& listener : listeners) listener.drain();
    state.ResumeTiming();
  }
  // Dividing by 12.0 keeps the fraction for ceil(): 100 endpoints make 9 batches, where integer
  // division would give 8. With a slowest connect of 2 ms the budget is 1.5 x 9 x 2 + 20 = 47 ms.
  // It is only reported as a counter; nothing here compares the measured time with it.
  const double batches = std::ceil(count / 12.0);
  state.counters["slowest_connect_ms"] = static_cast<double>(slowest);
  state.counters["budget_ms"] = 1.5 * batches * static_cast<double>(slowest) + 20;
}
// Most of a probe is waiting on sockets, which CPU time would miss, so wall-clock time is used.
BENCHMARK(ProbeLoopbackEndpoints)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace nimbo

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);  // the probe's sockets need the Qt event loop
  QLoggingCategory::setFilterRules(QStringLiteral("nimbo.*.debug=false"));
  // Initialize() removes the benchmark flags it knows from argv; whatever is left is reported as
  // unrecognized and ends the program with 1 before anything runs.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
