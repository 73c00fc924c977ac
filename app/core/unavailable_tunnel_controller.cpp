/*
 * Answers without any core: each start appends one line to the log buffer and then throws, so
 * recentLogs shows one line per failed attempt.
 */
#include "core/unavailable_tunnel_controller.h"

#include "core/sing_box_core_exception.h"
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kNotRegistered = chinese::tunnelServiceNotInstalled();

}  // namespace

QCoro::Task<SingBoxStartResult> UnavailableTunnelController::start(Json, QString) {
  logBuffer_ += kNotRegistered + u'\n';
  throw SingBoxCoreException(u"commercial_tun_unavailable"_s, kNotRegistered);
  // Never reached, but it makes this function a coroutine: the exception is kept in the task and
  // rethrown when the caller awaits it, not at the call itself.
  co_return SingBoxStartResult{};
}

QCoro::Task<> UnavailableTunnelController::stop() { co_return; }

QCoro::Task<SingBoxDiagnostics> UnavailableTunnelController::diagnose() {
  co_return SingBoxDiagnostics{false, u"Windows TUN service channel is not registered."_s};
}

QString UnavailableTunnelController::recentLogs() const {
  const QString text = logBuffer_.trimmed();
  return text.isEmpty() ? chinese::noTunnelLog() : text;
}

QCoro::Task<std::optional<NativeTunnelState>> UnavailableTunnelController::probeNativeStatus() {
  co_return std::nullopt;
}

}  // namespace nimbo
