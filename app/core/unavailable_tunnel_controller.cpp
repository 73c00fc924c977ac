#include "core/unavailable_tunnel_controller.h"

#include "core/sing_box_core_exception.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kNotRegistered = u"Windows TUN service 尚未安装或未随包注册。"_s;

}  // namespace

QCoro::Task<SingBoxStartResult> UnavailableTunnelController::start(Json, QString) {
  logBuffer_ += kNotRegistered + u'\n';
  throw SingBoxCoreException(u"commercial_tun_unavailable"_s, kNotRegistered);
  co_return SingBoxStartResult{};
}

QCoro::Task<> UnavailableTunnelController::stop() { co_return; }

QCoro::Task<SingBoxDiagnostics> UnavailableTunnelController::diagnose() {
  co_return SingBoxDiagnostics{false, u"Windows TUN service channel is not registered."_s};
}

QString UnavailableTunnelController::recentLogs() const {
  const QString text = logBuffer_.trimmed();
  return text.isEmpty() ? u"暂无桌面 TUN 日志。"_s : text;
}

QCoro::Task<std::optional<NativeTunnelState>> UnavailableTunnelController::probeNativeStatus() {
  co_return std::nullopt;
}

}  // namespace nimbo
