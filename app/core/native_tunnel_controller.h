// The TUN-mode core controller: the client does not run the core itself but turns its
// configuration into a TUN configuration and hands it, over the runner's tunnel channel, to the
// privileged tunnel service. Also the two operations of the settings card's tunnel service
// section: its status and its installation.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/sing_box_controller.h"
#include "core/tunnel_channel.h"

namespace nimbo {

class DesktopNativeTunnelSingBoxController : public SingBoxController {
  Q_OBJECT

 public:
  // A null channel behaves as a runner without the tunnel channel.
  explicit DesktopNativeTunnelSingBoxController(std::shared_ptr<TunnelChannel> channel,
                                                QObject* parent = nullptr);

  QCoro::Task<SingBoxStartResult> start(Json config, QString nodeTag) override;
  QCoro::Task<> stop() override;
  QCoro::Task<SingBoxDiagnostics> diagnose() override;
  QString recentLogs() const override;
  // Whether a core runs is known only to the service: never reports a state.
  QCoro::Task<std::optional<NativeTunnelState>> probeNativeStatus() override;

 private:
  QCoro::Task<TunnelCallResult> call(QString method, Json argument);
  void appendLog(const QString& line);

  std::shared_ptr<TunnelChannel> channel_;
  QString logBuffer_;
};

// The tunnel service as the client sees it.
struct TunnelServiceStatus {
  // False only when the runner has no tunnel channel.
  bool supported = false;
  bool installed = false;
  bool running = false;
  // The service accepts a connection.
  bool ready = false;
  std::optional<QString> error;

  bool operator==(const TunnelServiceStatus&) const = default;
};

struct TunnelServiceInstallResult {
  bool ok = false;
  std::optional<QString> error;

  bool operator==(const TunnelServiceInstallResult&) const = default;
};

QCoro::Task<TunnelServiceStatus> tunnelServiceStatus(TunnelChannel& channel);
// Through the registered channel; a process without one gets an unsupported status.
QCoro::Task<TunnelServiceStatus> tunnelServiceStatus();

// Installs the service (the runner asks for administrator consent). A runner without the channel
// is not an install result: it fails with TunnelChannelMissing.
QCoro::Task<TunnelServiceInstallResult> installTunnelService(TunnelChannel& channel);
QCoro::Task<TunnelServiceInstallResult> installTunnelService();

// For SingBoxControllerOptions::nativeTunnelController: each call makes a new TUN controller on
// the channel registered at that moment.
std::function<std::unique_ptr<SingBoxController>()> makeNativeTunnelControllerFactory();

}  // namespace nimbo
