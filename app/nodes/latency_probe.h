// Connect-time measurement of the nodes: a plain TCP handshake to each node's server, nothing
// sent. The figure is what the catalogue turns into the shown latency and the node order.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QMap>
#include <QString>
#include <chrono>
#include <cstdint>
#include <optional>

namespace nimbo {

struct LatencyProbeTarget {
  QString tag;
  QString host;  // a name or an IP address
  int port = 0;

  bool operator==(const LatencyProbeTarget&) const = default;
};

// Tag -> connect time in milliseconds (1 or more), or -1 for a server that could not be reached.
// Tags that were not measured are absent.
using LatencyResults = QMap<QString, std::int64_t>;

// How hard the probe tries. The defaults are the product's; tests shorten them.
struct LatencyProbeLimits {
  int maxConcurrent = 12;
  int attempts = 2;
  std::chrono::milliseconds attemptTimeout{4000};
};

class IoNodeLatencyProbe {
 public:
  IoNodeLatencyProbe() = default;
  // Other limits than the product's; meant for tests.
  explicit IoNodeLatencyProbe(LatencyProbeLimits limits);

  // Measures every target with a usable address. Targets sharing host and port are probed once
  // and share the figure. Never fails: unreachable servers are reported as -1.
  QCoro::Task<LatencyResults> measure(QList<LatencyProbeTarget> targets) const;

 private:
  // The connect time of the first successful attempt, or none when every attempt failed.
  static QCoro::Task<std::optional<std::int64_t>> measureOne(LatencyProbeTarget target,
                                                             LatencyProbeLimits limits);

  LatencyProbeLimits limits_;
};

}  // namespace nimbo
