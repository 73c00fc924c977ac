// The TUN-mode controller of a client whose runner offers no tunnel channel: every start fails
// with "commercial_tun_unavailable", a stop has nothing to do and the diagnosis says why.
#pragma once

#include "core/sing_box_controller.h"

namespace nimbo {

class UnavailableTunnelController : public SingBoxController {
  Q_OBJECT

 public:
  using SingBoxController::SingBoxController;

  QCoro::Task<SingBoxStartResult> start(Json config, QString nodeTag) override;
  QCoro::Task<> stop() override;
  QCoro::Task<SingBoxDiagnostics> diagnose() override;
  QString recentLogs() const override;
  QCoro::Task<std::optional<NativeTunnelState>> probeNativeStatus() override;

 private:
  QString logBuffer_;
};

}  // namespace nimbo
