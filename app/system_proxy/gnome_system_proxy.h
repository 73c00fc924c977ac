// GNOME and the desktops that share its settings (Cinnamon, MATE, Budgie, Unity): the keys of
// org.gnome.system.proxy, read and written with gsettings. The bypass list ("ignore-hosts") is
// the user's and stays untouched.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

#include "system_proxy/snapshot_system_proxy.h"

namespace nimbo {

class GnomeSystemProxy : public SnapshotSystemProxy {
 public:
  explicit GnomeSystemProxy(std::shared_ptr<CommandRunner> runner = nullptr,
                            SystemProxySnapshotStore store = SystemProxySnapshotStore());

  QString modeLabel() const override;

  // text as a GVariant string literal, the form gsettings reads and prints.
  static QString gvariantString(const QString& text);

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
  QCoro::Task<NetworkSetupResult> set(QString key, QString value);
};

}  // namespace nimbo
