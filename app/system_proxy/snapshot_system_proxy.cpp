#include "system_proxy/snapshot_system_proxy.h"

#include <QCoroSignal>
#include <QLoggingCategory>
#include <exception>
#include <functional>
#include <utility>

#include "session/preferences_thread.h"

namespace nimbo {
namespace {

Q_LOGGING_CATEGORY(lcSystemProxy, "nimbo.system_proxy")

// The record's writes go to the preferences thread; each is awaited before the system's settings
// are touched, so the record on disk is never behind what was changed.
QCoro::Task<> saveRecord(const SystemProxySnapshotStore& store, Json record) {
  std::function<void()> write = [store, record = std::move(record)] { store.save(record); };
  co_await onPreferencesThread(std::move(write));
}

QCoro::Task<> clearRecord(const SystemProxySnapshotStore& store) {
  std::function<void()> clear = [store] { store.clear(); };
  co_await onPreferencesThread(std::move(clear));
}

Json savedRecord(const QString& backend, const QString& host, int port, const Json& settings) {
  return Json{{"backend", backend.toStdString()},
              {"host", host.toStdString()},
              {"port", port},
              {"settings", settings}};
}

}  // namespace

SnapshotSystemProxy::SnapshotSystemProxy(QString backend, std::shared_ptr<CommandRunner> runner,
                                         SystemProxySnapshotStore store)
    : backend_(std::move(backend)), runner_(std::move(runner)), store_(std::move(store)) {}

std::optional<Json> SnapshotSystemProxy::pendingEarlierSnapshot(const Json& current) const {
  const std::optional<Json> record = store_.load();
  if (!record || textOr(*record, "backend", {}) != backend_) return std::nullopt;
  const Json& settings = member(*record, "settings");
  if (!settings.is_object()) return std::nullopt;
  const QString host = textOr(*record, "host", {});
  const auto port = static_cast<int>(asInt(member(*record, "port")));
  if (!pointsAt(current, host, port)) return std::nullopt;
  return settings;
}

QCoro::Task<> SnapshotSystemProxy::takeTurn() {
  while (turn_) {
    const std::shared_ptr<RestoreGate> gate = turn_;
    co_await qCoro(gate.get(), &RestoreGate::opened);
  }
  turn_ = std::make_shared<RestoreGate>();
}

void SnapshotSystemProxy::endTurn() {
  const std::shared_ptr<RestoreGate> gate = std::exchange(turn_, nullptr);
  if (gate) Q_EMIT gate->opened();
}

QCoro::Task<std::optional<QString>> SnapshotSystemProxy::enable(QString host, int port) {
  co_await takeTurn();
  std::optional<QString> warning;
  try {
    warning = co_await switchOnAndWrite(std::move(host), port);
  } catch (const std::exception& error) {
    // The commands never raise; this guards the promise that enable never fails.
    qCWarning(lcSystemProxy) << "Switching the system proxy on failed:" << error.what();
    warning = switchFailedWarning(QString::fromUtf8(error.what()));
  }
  endTurn();
  co_return warning;
}

QCoro::Task<std::optional<QString>> SnapshotSystemProxy::switchOnAndWrite(QString host, int port) {
  co_await restoreInTurn();

  const Capture current = co_await captureSettings();
  // Settings that cannot be read cannot be put back either, so nothing is changed.
  if (!current.settings) co_return switchFailedWarning(current.error);

  // When an earlier run was killed while connected, the system still points at the local port
  // and the settings worth keeping are the ones that run saved, not the ones found now.
  std::optional<Json> earlier = pendingEarlierSnapshot(*current.settings);
  const bool fromEarlierRun = earlier.has_value();
  if (fromEarlierRun) {
    snapshot_ = std::move(earlier);
  } else {
    snapshot_ = current.settings;
  }
  Json record = savedRecord(backend_, host, port, *snapshot_);
  co_await saveRecord(store_, std::move(record));

  const NetworkSetupResult switched = co_await switchOn();
  if (!switched.ok) {
    snapshot_.reset();
    if (!fromEarlierRun) co_await clearRecord(store_);
    co_return switchFailedWarning(switched.message());
  }

  const NetworkSetupResult address = co_await writeAddress(host, port);
  if (address.ok) {
    applied_ = true;
    co_await refresh();
    co_return std::nullopt;
  }
  co_await restoreInTurn();
  co_return addressFailedWarning(address.message());
}

QCoro::Task<> SnapshotSystemProxy::restore() {
  // A caller that comes while another switch runs returns only once that one has ended and the
  // settings are back (the exit path relies on that before the process ends).
  co_await takeTurn();
  co_await restoreInTurn();
  endTurn();
}

QCoro::Task<> SnapshotSystemProxy::restoreInTurn() {
  if (!applied_ && !snapshot_) co_return;
  applied_ = false;
  std::optional<Json> snapshot = std::exchange(snapshot_, std::nullopt);
  if (!snapshot) co_return;
  try {
    const bool written = co_await writeBack(std::move(*snapshot));
    co_await refresh();
    // A failed write-back keeps the saved record, so the next start can still put it back.
    if (written) co_await clearRecord(store_);
  } catch (const std::exception& error) {
    qCWarning(lcSystemProxy) << "Restoring the system proxy failed:" << error.what();
  }
}

QCoro::Task<> SnapshotSystemProxy::recoverPersistedSnapshot() {
  co_await takeTurn();
  co_await recoverInTurn();
  endTurn();
}

QCoro::Task<> SnapshotSystemProxy::recoverInTurn() {
  if (applied_ || snapshot_) co_return;
  if (!store_.load()) co_return;
  try {
    const Capture current = co_await captureSettings();
    if (!current.settings) co_return;
    const std::optional<Json> record = store_.load();
    if (!record || textOr(*record, "backend", {}) != backend_) co_return;
    if (std::optional<Json> earlier = pendingEarlierSnapshot(*current.settings)) {
      qCInfo(lcSystemProxy) << "Putting back the system proxy settings of an earlier run";
      const bool written = co_await writeBack(std::move(*earlier));
      co_await refresh();
      if (!written) co_return;
    }
    // Either put back now, or the user has changed the settings since: theirs stand.
    co_await clearRecord(store_);
  } catch (const std::exception& error) {
    qCWarning(lcSystemProxy) << "Recovering the system proxy failed:" << error.what();
  }
}

}  // namespace nimbo
