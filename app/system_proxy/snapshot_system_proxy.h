// The state machine that every system proxy backend shares: read the user's settings, save them
// (in memory and in the preferences file) before the first write, switch the proxy on, write the
// address, and put the saved settings back at the next restore. A backend supplies only the
// commands of its platform.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "json/json.h"
#include "program_run/command_runner.h"
#include "system_proxy/desktop_system_proxy.h"
#include "system_proxy/system_proxy_snapshot_store.h"

namespace nimbo {

// Signals the end of a switch (on or back) to the callers that came in while it ran.
class RestoreGate : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void opened();
};

class SnapshotSystemProxy : public DesktopSystemProxy {
 public:
  QCoro::Task<std::optional<QString>> enable(QString host, int port) final;
  QCoro::Task<> restore() final;
  QCoro::Task<> recoverPersistedSnapshot() final;

  // The client's address was written and is in force.
  bool applied() const { return applied_; }
  // Settings to put back are held: the client's change is, or may be, in force.
  bool holdsSnapshot() const { return snapshot_.has_value(); }

 protected:
  // backend names the platform in the saved record, so that only the same kind of backend puts
  // a saved snapshot back.
  SnapshotSystemProxy(QString backend, std::shared_ptr<CommandRunner> runner,
                      SystemProxySnapshotStore store);

  struct Capture {
    // The settings as a JSON object; none when they could not be read.
    std::optional<Json> settings;
    QString error;
  };

  CommandRunner& runner() const { return *runner_; }

  virtual QCoro::Task<Capture> captureSettings() = 0;
  // Whether the captured settings send the system's traffic to host:port.
  virtual bool pointsAt(const Json& settings, const QString& host, int port) const = 0;
  virtual QCoro::Task<NetworkSetupResult> switchOn() = 0;
  virtual QCoro::Task<NetworkSetupResult> writeAddress(QString host, int port) = 0;
  // Writes captured settings back; true when every command succeeded.
  virtual QCoro::Task<bool> writeBack(Json settings) = 0;
  // Tells running applications that the settings changed. Never fails.
  virtual QCoro::Task<> refresh() = 0;
  // The warnings for a failed switch and a failed address write, ending in the command's message.
  virtual QString switchFailedWarning(const QString& message) const = 0;
  virtual QString addressFailedWarning(const QString& message) const = 0;

 private:
  QCoro::Task<std::optional<QString>> switchOnAndWrite(QString host, int port);
  QCoro::Task<> restoreInTurn();
  QCoro::Task<> recoverInTurn();
  // Switches run one at a time, in the order they were asked for: a restore that comes while a
  // switch-on runs waits for it and then undoes it, so the user's settings are what is left.
  QCoro::Task<> takeTurn();
  void endTurn();
  // The settings of an earlier run that are still to be put back, when the current settings
  // still point where that run pointed them.
  std::optional<Json> pendingEarlierSnapshot(const Json& current) const;

  QString backend_;
  std::shared_ptr<CommandRunner> runner_;
  SystemProxySnapshotStore store_;
  std::optional<Json> snapshot_;
  bool applied_ = false;
  // Held while a switch runs; opened when it has ended. Waiters share it, so it outlives the
  // switch until their (queued) wake-up has arrived.
  std::shared_ptr<RestoreGate> turn_;
};

}  // namespace nimbo
