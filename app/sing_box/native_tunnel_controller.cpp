/*
 * Runs the core through a service reached over a TunnelChannel: start, stop and diagnose send a
 * named call and turn the answer into a result or a SingBoxCoreException. Before a start the
 * configuration is rewritten to hold a single tun inbound, a direct DNS server and a route rule
 * that lets that server's traffic out directly. An answer can be a missing channel, an error or a
 * value. The controller keeps the channel and a log of messages; the free functions at the end use
 * the same kind of channel to query and install the Windows service.
 */
#include "sing_box/native_tunnel_controller.h"

#include <QPointer>

#include "sing_box/sing_box_core_exception.h"
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kModeLabel = chinese::tunnelServiceMode();
const QString kUnavailableCode = u"commercial_tun_unavailable"_s;
const QString kNotRegistered = chinese::tunnelServiceNotInstalled();
const QString kChannelNotRegistered = u"Windows TUN service channel is not registered."_s;
const QString kNoLogs = chinese::noTunnelLog();

// The same host twice, as a server address and as a one-address network for a route rule. The two
// must change together, or the rule no longer covers the server.
constexpr std::string_view kPublicResolver = "223.5.5.5";
constexpr std::string_view kPublicResolverNetwork = "223.5.5.5/32";
constexpr std::string_view kDirectDnsTag = "dns-direct";

Json tunInbound() {
  Json inbound = Json::object();
  inbound["type"] = "tun";
  inbound["tag"] = "tun-in";
  inbound["interface_name"] = "NimboTunnel";
  inbound["address"] = Json::array({"172.19.0.1/30", "fdfe:dcba:9876::1/126"});
  inbound["mtu"] = 1500;
  // The core itself sets the system routes that lead traffic into this interface.
  inbound["auto_route"] = true;
  inbound["strict_route"] = false;
  inbound["stack"] = "mixed";
  return inbound;
}

// Every element of a list as a map, so malformed entries cannot break the lookups below.
Json mapsOf(const Json& list) {
  Json maps = Json::array();
  for (const Json& entry : asList(list)) maps.push_back(asMap(entry));
  return maps;
}

// Looks for an element that is exactly this text. The type is tested first because get_ref throws
// on an element that is not a string.
bool listHolds(const Json& list, std::string_view text) {
  for (const Json& entry : asList(list)) {
    if (entry.is_string() && entry.get_ref<const std::string&>() == text) return true;
  }
  return false;
}

// Keeps the given DNS part but makes sure that a server tagged dns-direct exists, because
// tunnelRoute() refers to that tag. Servers [A, B] become [dns-direct, A, B]; a server that
// already bears the tag is left as it is, and none is added.
Json tunnelDns(const Json& dnsPart) {
  Json dns = asMap(dnsPart);
  const Json servers = mapsOf(member(dns, "servers"));
  bool hasDirect = false;
  for (const Json& server : servers)
    hasDirect = hasDirect || member(server, "tag") == kDirectDnsTag;
  Json result = Json::array();
  if (!hasDirect) {
    Json direct = Json::object();
    direct["type"] = "udp";
    direct["tag"] = kDirectDnsTag;
    direct["server"] = kPublicResolver;
    direct["server_port"] = 53;
    result.push_back(std::move(direct));
  }
  for (const Json& server : servers) result.push_back(server);
  dns["servers"] = std::move(result);
  return dns;
}

// Makes sure that traffic to the public resolver leaves through the direct outbound. Rules are
// tried in order, so the added rule goes first, where no other rule can claim the resolver's
// address before it: [X, Y] becomes [resolver rule, X, Y].
Json tunnelRoute(const Json& routePart) {
  Json route = ensureModernRouteActions(asMap(routePart));
  const Json rules = mapsOf(member(route, "rules"));
  bool hasResolverRule = false;
  for (const Json& rule : rules) {
    // Both conditions must hold in the same rule; one that names the network but sends it to
    // another outbound does not count. A matching rule keeps its place in the list.
    hasResolverRule =
        hasResolverRule || (member(rule, "outbound") == "direct" &&
                            listHolds(member(rule, "ip_cidr"), kPublicResolverNetwork));
  }
  if (!hasResolverRule) {
    Json resolverRule = Json::object();
    resolverRule["ip_cidr"] = Json::array({kPublicResolverNetwork});
    resolverRule["outbound"] = "direct";
    Json withRule = Json::array({std::move(resolverRule)});
    for (const Json& rule : rules) withRule.push_back(rule);
    route["rules"] = std::move(withRule);
  } else {
    route["rules"] = rules;
  }
  // Replaces any resolver named in the configuration. The tag is sure to resolve because
  // tunnelDns() adds the server when it is absent.
  route["default_domain_resolver"] = kDirectDnsTag;
  return route;
}

// The error answer's text: its message, else its details value as text; none when both are empty.
std::optional<QString> errorDetail(const TunnelCallResult& result) {
  if (!result.message().isEmpty()) return result.message();
  if (result.details().is_null()) return std::nullopt;
  const QString text = textOf(result.details());
  return text.isEmpty() ? std::nullopt : std::optional<QString>(text);
}

}  // namespace

// Copies the configuration and replaces its log, dns, inbounds and route parts; other top-level
// parts pass through unchanged. Tun inbounds already present are dropped so that only the one
// built here remains, while other kinds follow it in their order: [mixed, tun] becomes [tun-in,
// mixed].
Json buildDesktopTunnelConfig(const Json& config) {
  Json inbounds = Json::array({tunInbound()});
  for (const Json& inbound : mapsOf(member(config, "inbounds"))) {
    if (member(inbound, "type") != "tun") inbounds.push_back(inbound);
  }

  Json result = asMap(config);
  // The log part is built anew, so settings such as a level or an output file are not carried
  // over.
  Json log = Json::object();
  log["level"] = "info";
  log["timestamp"] = true;
  result["log"] = std::move(log);
  result["dns"] = tunnelDns(member(config, "dns"));
  result["inbounds"] = std::move(inbounds);
  result["route"] = tunnelRoute(member(config, "route"));
  return result;
}

DesktopNativeTunnelSingBoxController::DesktopNativeTunnelSingBoxController(
    std::shared_ptr<TunnelChannel> channel, QObject* parent)
    : SingBoxController(parent), channel_(std::move(channel)) {}

QCoro::Task<TunnelCallResult> DesktopNativeTunnelSingBoxController::call(QString method,
                                                                         Json argument) {
  // Held by the task so that the channel outlives the call even if this controller does not.
  const std::shared_ptr<TunnelChannel> channel = channel_;
  // A null channel gives the same kind of answer as an unregistered one, so the callers need no
  // null check of their own.
  if (!channel) co_return TunnelCallResult::missing();
  co_return co_await channel->call(std::move(method), std::move(argument));
}

void DesktopNativeTunnelSingBoxController::appendLog(const QString& line) {
  logBuffer_ += line + u'\n';
}

QCoro::Task<SingBoxStartResult> DesktopNativeTunnelSingBoxController::start(Json config,
                                                                            QString nodeTag) {
  const Json tunnelConfig = buildDesktopTunnelConfig(config);
  // Node and count come from the configuration as given, not from the rewritten one.
  const QString node = selectedOrFirstNode(config, nodeTag);
  const int nodeCount = static_cast<int>(outboundNodeTags(config).size());

  Json argument = Json::object();
  // Bytes that are not valid UTF-8 become replacement characters; with the default handler dump()
  // would throw on them.
  argument["config"] = tunnelConfig.dump(-1, ' ', false, Json::error_handler_t::replace);
  argument["selectedNodeTag"] = node.toStdString();

  // The controller may be dropped while the service works; the answer is still reported.
  QPointer<DesktopNativeTunnelSingBoxController> self(this);
  const TunnelCallResult result = co_await call(u"startTunnel"_s, std::move(argument));

  if (result.isMissingChannel()) {
    if (self) appendLog(kNotRegistered);
    throw SingBoxCoreException(kUnavailableCode, kNotRegistered);
  }
  if (result.isError()) {
    const std::optional<QString> detail = errorDetail(result);
    if (self && detail) appendLog(*detail);
    // The service's own code is passed on, and the detail may be none.
    throw SingBoxCoreException(result.code(), detail);
  }

  const Json& answer = result.value();
  std::optional<QString> warning = optionalText(answer, "warning");
  // An empty warning counts as none, so it neither adds a blank log line nor appears in the
  // result.
  if (warning && warning->isEmpty()) warning.reset();
  if (self && warning) appendLog(*warning);
  // Fields the service leaves out fall back to local values: the node chosen above and the fixed
  // mode label.
  co_return SingBoxStartResult{
      optionalText(answer, "activeNode").value_or(node),
      nodeCount,
      optionalText(answer, "modeLabel").value_or(kModeLabel),
      warning,
  };
}

// An error answer is logged and also thrown, so that a caller does not take a failed stop for a
// stopped tunnel.
QCoro::Task<> DesktopNativeTunnelSingBoxController::stop() {
  QPointer<DesktopNativeTunnelSingBoxController> self(this);
  const TunnelCallResult result = co_await call(u"stopTunnel"_s, Json());
  if (result.isError()) {
    const std::optional<QString> detail = errorDetail(result);
    if (self && detail) appendLog(*detail);
    throw SingBoxCoreException(result.code(), detail);
  }
}

// Reports a missing channel or an error answer inside the result, where start() would throw. An
// error without detail is shown by its code.
QCoro::Task<SingBoxDiagnostics> DesktopNativeTunnelSingBoxController::diagnose() {
  QPointer<DesktopNativeTunnelSingBoxController> self(this);
  const TunnelCallResult result = co_await call(u"diagnose"_s, Json());
  if (result.isMissingChannel()) co_return SingBoxDiagnostics{false, kChannelNotRegistered};
  if (result.isError()) {
    const std::optional<QString> detail = errorDetail(result);
    if (self && detail) appendLog(*detail);
    co_return SingBoxDiagnostics{false, detail.value_or(result.code())};
  }
  const Json& answer = result.value();
  // Comparing with true asks for a JSON boolean: the number 1 or the text "true" counts as not
  // available.
  co_return SingBoxDiagnostics{member(answer, "available") == true, optionalText(answer, "error")};
}

// Returns the whole log without outer white space, or a fixed text when nothing has been logged.
QString DesktopNativeTunnelSingBoxController::recentLogs() const {
  const QString text = logBuffer_.trimmed();
  return text.isEmpty() ? kNoLogs : text;
}

QCoro::Task<std::optional<NativeTunnelState>>
DesktopNativeTunnelSingBoxController::probeNativeStatus() {
  // Answers none without asking the channel.
  co_return std::nullopt;
}

// The channel is held by reference across the await, so the caller must keep it alive until the
// task ends; the overload below does so with its shared_ptr.
QCoro::Task<WindowsPluginStatus> platformWindowsTunnelPluginStatus(TunnelChannel& channel) {
  const TunnelCallResult result = co_await channel.call(u"windowsServiceStatus"_s, Json());
  if (result.isMissingChannel()) co_return WindowsPluginStatus{};
  if (result.isError()) {
    const QString error = result.message().isEmpty() ? result.code() : result.message();
    // The leading true is the same as for a normal answer, since the channel did reply; installed,
    // running and ready are given as false.
    co_return WindowsPluginStatus{true, false, false, false, error};
  }
  const Json& answer = result.value();
  co_return WindowsPluginStatus{true, member(answer, "installed") == true,
                                member(answer, "running") == true, member(answer, "ready") == true,
                                optionalText(answer, "error")};
}

QCoro::Task<WindowsPluginStatus> platformWindowsTunnelPluginStatus() {
  const std::shared_ptr<TunnelChannel> channel = tunnelChannel();
  if (!channel) co_return WindowsPluginStatus{};
  co_return co_await platformWindowsTunnelPluginStatus(*channel);
}

QCoro::Task<WindowsPluginInstallResult> installPlatformWindowsTunnelPlugin(TunnelChannel& channel) {
  const TunnelCallResult result = co_await channel.call(u"installWindowsService"_s, Json());
  // Here a missing channel is thrown, unlike in the status query, while an error answer comes back
  // as an unsuccessful result.
  if (result.isMissingChannel()) throw TunnelChannelMissing();
  if (result.isError()) {
    const QString error = result.message().isEmpty() ? result.code() : result.message();
    co_return WindowsPluginInstallResult{false, error};
  }
  const Json& answer = result.value();
  co_return WindowsPluginInstallResult{member(answer, "ok") == true, optionalText(answer, "error")};
}

QCoro::Task<WindowsPluginInstallResult> installPlatformWindowsTunnelPlugin() {
  const std::shared_ptr<TunnelChannel> channel = tunnelChannel();
  // The same exception as for a missing answer, so callers handle both cases alike.
  if (!channel) throw TunnelChannelMissing();
  co_return co_await installPlatformWindowsTunnelPlugin(*channel);
}

std::function<std::unique_ptr<SingBoxController>()> makeNativeTunnelControllerFactory() {
  // The channel is fetched when the factory is called, not when it is made.
  return [] { return std::make_unique<DesktopNativeTunnelSingBoxController>(tunnelChannel()); };
}

}  // namespace nimbo
