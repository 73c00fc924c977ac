// The service's core configuration on its way to a running core: the nodes read from it, then
// prepareClientConfig for the first node in both routing modes with the user's rules, then the
// local-proxy and the TUN additions. The input is the configuration's JSON text, optionally
// followed by a line "#rules" and the stored text of the user's rules.
//
// What must hold: nothing throws; the input is not changed; the same inputs give the same
// configuration; and what the client writes passes the configuration guard, the TUN one as the
// tunnel service applies it (refusing, for the caller's own uid), since a configuration the
// service refuses leaves the user unable to connect.

#include <QLoggingCategory>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/native_tunnel_controller.h"
#include "core/process_sing_box_controller.h"
#include "core_config/client_config.h"
#include "fuzz_check.h"
#include "json/json.h"
#include "nodes/proxy_node.h"
#include "service_api/api_client.h"
#include "service_api/errors.h"
#include "session/custom_rule.h"
#include "tunnel_link/config_guard.h"

namespace {

using nimbo::Json;

std::string Written(const Json& config) {
  return config.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ExpectAccepted(const Json& config, const nimbo::tunnel::GuardOptions& options,
                    std::string_view which) {
  const std::string text = Written(config);
  const auto guarded = nimbo::tunnel::guardCoreConfig(text, options);
  FUZZ_CHECK(guarded.refused.empty(),
             std::string(which) + " configuration refused: " + guarded.refused + "\n" + text);
}

}  // namespace

// Every dropped option is logged as a warning; at thousands of inputs a second that is noise.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  QLoggingCategory::setFilterRules(QStringLiteral("nimbo.*=false"));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto [configText, rulesText] = nimbo::fuzz::SplitAtLine(input, "#rules");

  Json config;
  try {
    config = nimbo::parseReplyObject(
        QString::fromUtf8(configText.data(), static_cast<qsizetype>(configText.size())));
  } catch (const nimbo::JsonParseError&) {
    return 0;
  }
  const Json original = config;
  const QList<nimbo::CustomRule> rules = nimbo::decodeCustomRules(
      QString::fromUtf8(rulesText.data(), static_cast<qsizetype>(rulesText.size())));

  const QList<nimbo::ProxyNode> nodes = nimbo::ProxyNode::parseConfig(config);
  for (qsizetype i = 1; i < nodes.size(); ++i) {
    FUZZ_CHECK(nimbo::compareNodesForSmartSelection(nodes[i - 1], nodes[i]) <= 0, "node order");
  }
  const QString nodeTag = nodes.isEmpty() ? QString() : nodes.front().tag();

  nimbo::tunnel::GuardOptions service;
  service.callerUid = 1000;
  service.callerName = "user";
  for (const auto mode : {nimbo::RoutingMode::rule, nimbo::RoutingMode::global}) {
    const Json prepared = nimbo::prepareClientConfig(config, nodeTag, mode, rules);
    FUZZ_CHECK(prepared == nimbo::prepareClientConfig(config, nodeTag, mode, rules),
               "the same inputs gave two configurations");
    ExpectAccepted(nimbo::buildDesktopProcessConfig(prepared), {}, "local proxy");
    ExpectAccepted(nimbo::buildDesktopTunnelConfig(prepared), service, "TUN");
  }
  FUZZ_CHECK(config == original, "the service's configuration was changed");
  return 0;
}
