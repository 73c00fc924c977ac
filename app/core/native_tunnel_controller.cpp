/*
 * Sends start, stop, diagnosis and the service operations as named calls over a tunnel channel and
 * turns the answers (no channel, an error or a JSON value) into results or exceptions. start and
 * stop throw on an error, while diagnose and the status query return it as part of their result.
 * The controller itself holds just the channel and a text log of warnings and errors. Its
 * coroutines test a QPointer before they write to that log, since the controller may be gone once
 * the answer arrives.
 */
#include "core/native_tunnel_controller.h"

#include <QPointer>

#include "core/sing_box_core_exception.h"
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kModeLabel = chinese::tunnelServiceMode();
const QString kUnavailableCode = u"commercial_tun_unavailable"_s;
const QString kNotRegistered = chinese::tunnelServiceNotInstalled();
const QString kChannelNotRegistered = u"Windows TUN service channel is not registered."_s;
const QString kNoLogs = chinese::noTunnelLog();

// The error answer's text: its message, else its details value as text; none when both are empty.
std::optional<QString> errorDetail(const TunnelCallResult& result) {
  if (!result.message().isEmpty()) return result.message();
  if (result.details().is_null()) return std::nullopt;
  const QString text = textOf(result.details());
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

DesktopNativeTunnelSingBoxController::DesktopNativeTunnelSingBoxController(
    std::shared_ptr<TunnelChannel> channel, QObject* parent)
    : SingBoxController(parent), channel_(std::move(channel)) {}

QCoro::Task<TunnelCallResult> DesktopNativeTunnelSingBoxController::call(QString method,
                                                                         Json argument) {
  // Held by the task so that the channel outlives the call even if this controller does not.
  const std::shared_ptr<TunnelChannel> channel = channel_;
  if (!channel) co_return TunnelCallResult::missing();
  co_return co_await channel->call(std::move(method), std::move(argument));
}

void DesktopNativeTunnelSingBoxController::appendLog(const QString& line) {
  logBuffer_ += line + u'\n';
}

QCoro::Task<SingBoxStartResult> DesktopNativeTunnelSingBoxController::start(Json config,
                                                                            QString nodeTag) {
  const Json tunnelConfig = buildDesktopTunnelConfig(config);
  // Node and count come from the configuration as given, not from the TUN configuration, and are
  // taken before the call so that the result can be built without the controller.
  const QString node = selectedOrFirstNode(config, nodeTag);
  const int nodeCount = static_cast<int>(outboundNodeTags(config).size());

  Json argument = Json::object();
  // The configuration travels as one compact line of text inside the argument, not as a nested
  // object. Invalid UTF-8, for example in a node name, is replaced; the default handler would
  // throw instead.
  argument["config"] = tunnelConfig.dump(-1, ' ', false, Json::error_handler_t::replace);
  argument["selectedNodeTag"] = node.toStdString();

  // The controller may be dropped while the service works; the answer is still reported.
  QPointer<DesktopNativeTunnelSingBoxController> self(this);
  const TunnelCallResult result = co_await call(u"startTunnel"_s, std::move(argument));

  // Gets a fixed code and text of its own, because without a channel there is no service answer to
  // take them from.
  if (result.isMissingChannel()) {
    if (self) appendLog(kNotRegistered);
    throw SingBoxCoreException(kUnavailableCode, kNotRegistered);
  }
  if (result.isError()) {
    // The detail may be absent; the exception then carries the code alone and nothing is logged.
    const std::optional<QString> detail = errorDetail(result);
    if (self && detail) appendLog(*detail);
    throw SingBoxCoreException(result.code(), detail);
  }

  const Json& answer = result.value();
  std::optional<QString> warning = optionalText(answer, "warning");
  // An empty warning counts as none, so it is neither logged nor passed on in the result.
  if (warning && warning->isEmpty()) warning.reset();
  if (self && warning) appendLog(*warning);
  // What the answer leaves out is filled in here: the node chosen before the call and the fixed
  // mode label.
  co_return SingBoxStartResult{
      optionalText(answer, "activeNode").value_or(node),
      nodeCount,
      optionalText(answer, "modeLabel").value_or(kModeLabel),
      warning,
  };
}

QCoro::Task<> DesktopNativeTunnelSingBoxController::stop() {
  QPointer<DesktopNativeTunnelSingBoxController> self(this);
  const TunnelCallResult result = co_await call(u"stopTunnel"_s, Json());
  if (result.isError()) {
    const std::optional<QString> detail = errorDetail(result);
    if (self && detail) appendLog(*detail);
    throw SingBoxCoreException(result.code(), detail);
  }
}

QCoro::Task<SingBoxDiagnostics> DesktopNativeTunnelSingBoxController::diagnose() {
  QPointer<DesktopNativeTunnelSingBoxController> self(this);
  const TunnelCallResult result = co_await call(u"diagnose"_s, Json());
  // No channel is an ordinary diagnosis result here, where start throws; it is not logged either.
  if (result.isMissingChannel()) co_return SingBoxDiagnostics{false, kChannelNotRegistered};
  if (result.isError()) {
    const std::optional<QString> detail = errorDetail(result);
    if (self && detail) appendLog(*detail);
    // Without a detail the error code is shown, so an unavailable result from this branch still
    // carries a reason.
    co_return SingBoxDiagnostics{false, detail.value_or(result.code())};
  }
  const Json& answer = result.value();
  // Only a JSON true counts as available; the number 1 or the text "true" compares unequal and
  // gives false.
  co_return SingBoxDiagnostics{member(answer, "available") == true, optionalText(answer, "error")};
}

QString DesktopNativeTunnelSingBoxController::recentLogs() const {
  // Trims a copy, so the buffer keeps its line ends for the next entry. A log of nothing but blank
  // lines reads as no log.
  const QString text = logBuffer_.trimmed();
  return text.isEmpty() ? kNoLogs : text;
}

QCoro::Task<std::optional<NativeTunnelState>>
DesktopNativeTunnelSingBoxController::probeNativeStatus() {
  co_return std::nullopt;
}

// The channel is taken by reference, so the caller must keep it alive until the task has finished.
QCoro::Task<TunnelServiceStatus> tunnelServiceStatus(TunnelChannel& channel) {
  const TunnelCallResult result = co_await channel.call(u"windowsServiceStatus"_s, Json());
  // The default status has supported false, which sets this case apart from a channel that answers
  // with an error.
  if (result.isMissingChannel()) co_return TunnelServiceStatus{};
  if (result.isError()) {
    const QString error = result.message().isEmpty() ? result.code() : result.message();
    // The channel is there but the service state is unknown: supported stays true, the other three
    // flags are false and the error text gives the reason.
    co_return TunnelServiceStatus{true, false, false, false, error};
  }
  const Json& answer = result.value();
  co_return TunnelServiceStatus{true, member(answer, "installed") == true,
                                member(answer, "running") == true, member(answer, "ready") == true,
                                optionalText(answer, "error")};
}

QCoro::Task<TunnelServiceStatus> tunnelServiceStatus() {
  // This local pointer keeps the channel alive while the overload below works on a reference to
  // it.
  const std::shared_ptr<TunnelChannel> channel = tunnelChannel();
  if (!channel) co_return TunnelServiceStatus{};
  co_return co_await tunnelServiceStatus(*channel);
}

QCoro::Task<TunnelServiceInstallResult> installTunnelService(TunnelChannel& channel) {
  const TunnelCallResult result = co_await channel.call(u"installWindowsService"_s, Json());
  if (result.isMissingChannel()) throw TunnelChannelMissing();
  if (result.isError()) {
    // The code stands in for an empty message. Unlike errorDetail, this does not look at the
    // details value.
    const QString error = result.message().isEmpty() ? result.code() : result.message();
    co_return TunnelServiceInstallResult{false, error};
  }
  const Json& answer = result.value();
  co_return TunnelServiceInstallResult{member(answer, "ok") == true, optionalText(answer, "error")};
}

QCoro::Task<TunnelServiceInstallResult> installTunnelService() {
  const std::shared_ptr<TunnelChannel> channel = tunnelChannel();
  if (!channel) throw TunnelChannelMissing();
  co_return co_await installTunnelService(*channel);
}

std::function<std::unique_ptr<SingBoxController>()> makeNativeTunnelControllerFactory() {
  // The channel is looked up inside the lambda, at each call. A null one still gives a controller,
  // whose calls then answer that the channel is missing.
  return [] { return std::make_unique<DesktopNativeTunnelSingBoxController>(tunnelChannel()); };
}

}  // namespace nimbo
