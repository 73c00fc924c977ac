// Windows' per-user Internet settings, switched with reg.exe and announced to running programs
// through WinINet from PowerShell. The client never opens the registry itself, so the logic is
// the same on every platform and runs here against Wine's reg.exe.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>

#include "system_proxy/snapshot_system_proxy.h"

namespace nimbo {

// The user's two proxy values as found before the client changed them.
struct WindowsProxySnapshot {
  // "ProxyEnable" was present and not 0.
  bool proxyEnabled = false;
  // The "ProxyServer" text found, or empty.
  QString proxyServer;
  // The "ProxyServer" query succeeded and gave a non-empty text.
  bool hasProxyServer = false;

  static QCoro::Task<WindowsProxySnapshot> capture(CommandRunner& runner);
  // Writes the snapshot back; true when both commands succeeded.
  QCoro::Task<bool> restore(CommandRunner& runner) const;

  Json toJson() const;
  static WindowsProxySnapshot fromJson(const Json& json);

  bool operator==(const WindowsProxySnapshot&) const = default;
};

class WindowsSystemProxy : public SnapshotSystemProxy {
 public:
  static const QString kInternetSettingsKey;
  // The seven lines that declare InternetSetOption and announce the changed settings.
  static const QString kRefreshScript;

  explicit WindowsSystemProxy(std::shared_ptr<CommandRunner> runner = nullptr,
                              SystemProxySnapshotStore store = SystemProxySnapshotStore());

  QString modeLabel() const override;

  // The address list for host:port: http, https and socks entries joined by ";".
  static QString proxyServerText(const QString& host, int port);

 protected:
  QCoro::Task<Capture> captureSettings() override;
  bool pointsAt(const Json& settings, const QString& host, int port) const override;
  QCoro::Task<NetworkSetupResult> switchOn() override;
  QCoro::Task<NetworkSetupResult> writeAddress(QString host, int port) override;
  QCoro::Task<bool> writeBack(Json settings) override;
  QCoro::Task<> refresh() override;
  QString switchFailedWarning(const QString& message) const override;
  QString addressFailedWarning(const QString& message) const override;
};

// The number of the first "REG_DWORD 0x…" in reg.exe query output; 0 when there is none.
quint64 parseRegDword(const QString& output);
// The REG_SZ data of the first line that begins with "ProxyServer"; empty when there is none.
QString parseRegString(const QString& output);

// Runs reg.exe with arguments. Never fails.
QCoro::Task<NetworkSetupResult> runReg(CommandRunner& runner, QStringList arguments);
// Tells WinINet that the settings changed. Never fails; the outcome is ignored.
QCoro::Task<> refreshWindowsProxy(CommandRunner& runner);

}  // namespace nimbo
