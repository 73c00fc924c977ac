// KDE Plasma: the "Proxy Settings" group of kioslaverc, read and written with kreadconfig and
// kwriteconfig of the running Plasma generation, then announced to running KIO workers over the
// session bus.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

#include "system_proxy/snapshot_system_proxy.h"

namespace nimbo {

class KdeSystemProxy : public SnapshotSystemProxy {
 public:
  // frameworksVersion picks kreadconfig5/kwriteconfig5 or their "6" successors.
  explicit KdeSystemProxy(int frameworksVersion = 5,
                          std::shared_ptr<CommandRunner> runner = nullptr,
                          SystemProxySnapshotStore store = SystemProxySnapshotStore());

  QString modeLabel() const override;

  // The entry KDE's own settings module writes for a proxy: "<scheme>://<host> <port>".
  static QString proxyEntry(const QString& scheme, const QString& host, int port);

 protected:
  QCoro::Task<Capture> captureSettings() override;
  bool pointsAt(const Json& settings, const QString& host, int port) const override;
  QCoro::Task<NetworkSetupResult> switchOn() override;
  QCoro::Task<NetworkSetupResult> writeAddress(QString host, int port) override;
  QCoro::Task<bool> writeBack(Json settings) override;
  QCoro::Task<> refresh() override;
  QString switchFailedWarning(const QString& message) const override;
  QString addressFailedWarning(const QString& message) const override;

 private:
  QCoro::Task<NetworkSetupResult> write(QString key, QString value);
  QCoro::Task<NetworkSetupResult> remove(QString key);

  QString readProgram_;
  QString writeProgram_;
};

}  // namespace nimbo
