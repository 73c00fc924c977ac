#include "nodes/latency_probe.h"

#include <QCoroSignal>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QHash>
#include <QLoggingCategory>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <algorithm>
#include <utility>
#include <vector>

namespace nimbo {
namespace {

Q_LOGGING_CATEGORY(lcNodes, "nimbo.nodes")

constexpr int kMaxPort = 65535;

// Targets that share one server address and port: measured once, the figure given to every tag.
struct EndpointGroup {
  QString key;
  LatencyProbeTarget first;
  QStringList tags;
};

// State the workers share. They all run on the one UI thread and only touch it between awaits,
// so no lock is needed.
struct ProbeWork {
  QList<EndpointGroup> groups;
  qsizetype next = 0;
  QHash<QString, std::int64_t> byEndpoint;
};

// Connects within the time limit, name resolution included. Unlike a plain wait for `connected`,
// a refused or unresolvable server ends the attempt at once instead of after the whole limit.
QCoro::Task<bool> connectWithin(QTcpSocket& socket, const QString& host, quint16 port,
                                std::chrono::milliseconds limit) {
  const QDeadlineTimer deadline(limit);
  socket.connectToHost(host, port, QIODevice::ReadWrite);
  for (;;) {
    switch (socket.state()) {
      case QAbstractSocket::ConnectedState:
        co_return true;
      case QAbstractSocket::UnconnectedState:
        co_return false;
      default:
        break;
    }
    const auto remaining =
        std::chrono::ceil<std::chrono::milliseconds>(deadline.remainingTimeAsDuration());
    if (remaining <= std::chrono::milliseconds::zero()) co_return false;
    const auto changed = co_await qCoro(&socket, &QAbstractSocket::stateChanged, remaining);
    if (!changed) co_return false;  // the limit passed first
  }
}

QCoro::Task<> runWorker(ProbeWork& work, LatencyProbeLimits limits,
                        QCoro::Task<std::optional<std::int64_t>> (*measureOne)(
                            LatencyProbeTarget, LatencyProbeLimits)) {
  // A worker takes the next endpoint only after its previous probe has finished, so the number of
  // workers is the number of connections in flight.
  while (work.next < work.groups.size()) {
    const EndpointGroup& group = work.groups.at(work.next++);
    const QString key = group.key;
    const std::optional<std::int64_t> figure = co_await measureOne(group.first, limits);
    work.byEndpoint.insert(key, figure.value_or(-1));
  }
}

}  // namespace

IoNodeLatencyProbe::IoNodeLatencyProbe(LatencyProbeLimits limits) : limits_(limits) {}

QCoro::Task<LatencyResults> IoNodeLatencyProbe::measure(QList<LatencyProbeTarget> targets) const {
  const LatencyProbeLimits limits = limits_;
  ProbeWork work;
  QHash<QString, qsizetype> groupIndex;
  for (LatencyProbeTarget& target : targets) {
    if (target.host.isEmpty() || target.port <= 0) continue;
    const QString key = target.host + QLatin1Char(':') + QString::number(target.port);
    const auto found = groupIndex.constFind(key);
    if (found != groupIndex.constEnd()) {
      work.groups[*found].tags.append(target.tag);
      continue;
    }
    groupIndex.insert(key, work.groups.size());
    QStringList tags{target.tag};
    work.groups.append(EndpointGroup{key, std::move(target), std::move(tags)});
  }
  if (work.groups.isEmpty()) co_return LatencyResults{};

  const auto workerCount =
      std::min<qsizetype>(std::max(limits.maxConcurrent, 1), work.groups.size());
  std::vector<QCoro::Task<>> workers;
  workers.reserve(static_cast<std::size_t>(workerCount));
  for (qsizetype i = 0; i < workerCount; ++i) {
    workers.push_back(runWorker(work, limits, &IoNodeLatencyProbe::measureOne));
  }
  for (QCoro::Task<>& worker : workers) co_await std::move(worker);

  LatencyResults results;
  for (const EndpointGroup& group : std::as_const(work.groups)) {
    const auto figure = work.byEndpoint.constFind(group.key);
    if (figure == work.byEndpoint.constEnd()) continue;
    for (const QString& tag : group.tags) results.insert(tag, *figure);
  }
  qCDebug(lcNodes) << "measured" << work.groups.size() << "endpoints for" << results.size()
                   << "nodes";
  co_return results;
}

QCoro::Task<std::optional<std::int64_t>> IoNodeLatencyProbe::measureOne(LatencyProbeTarget target,
                                                                        LatencyProbeLimits limits) {
  if (target.port <= 0 || target.port > kMaxPort) co_return std::nullopt;
  const auto port = static_cast<quint16>(target.port);
  for (int attempt = 0; attempt < std::max(limits.attempts, 1); ++attempt) {
    QTcpSocket socket;
    // The figure is the direct handshake time; an application-wide proxy must not sit in between.
    socket.setProxy(QNetworkProxy::NoProxy);
    QElapsedTimer stopwatch;
    stopwatch.start();
    const bool connected = co_await connectWithin(socket, target.host, port, limits.attemptTimeout);
    const std::int64_t elapsed = stopwatch.elapsed();
    socket.abort();
    // A loopback or LAN handshake can finish inside the first millisecond; it still succeeded,
    // and 0 would read as a failure everywhere the figure is used.
    if (connected) co_return std::max<std::int64_t>(elapsed, 1);
  }
  co_return std::nullopt;
}

}  // namespace nimbo
