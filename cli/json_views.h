// The JSON documents `nimbo --json` prints. Credentials never appear in them: the session shows
// its two tokens only as the booleans "signedIn" and "deviceBound", and the account leaves out
// the rolled token a status reply may carry.
#pragma once

#include <QList>
#include <optional>

#include "controller/connection_state_view.h"
#include "json/json.h"
#include "nodes/proxy_node.h"
#include "service_api/records.h"
#include "session/app_session.h"

namespace nimbo::cli {

// "disconnected", "connecting" or "connected".
QString tunnelStatusText(TunnelStatus status);

// Keyed by the AppSession field names, enumerations as their stored texts, rules in their JSON
// form; "authToken" and "deviceToken" are replaced by "signedIn" and "deviceBound".
Json sessionJson(const AppSession& session);
// The AccountSnapshot fields, or null.
Json accountJson(const std::optional<AccountSnapshot>& account);
Json deviceJson(const UserDevice& device);
Json connectionJson(const ConnectionStateView& view);
// {"tag", "type", "server", "serverPort", "region", "regionLabel", "regionCode", "latencyMs",
// "shownLatencyMs"}, absent values as null.
Json nodeJson(const ProxyNode& node);
Json nodesJson(const QList<ProxyNode>& nodes);
Json notificationJson(const AppNotification& notification);
Json rulesJson(const QList<CustomRule>& rules);

// {"session", "account", "connection"}.
Json statusJson(const AppSession& session, const std::optional<AccountSnapshot>& account,
                const ConnectionStateView& connection);

// The text of a document (indent -1: one line), with DEL and the C1 controls escaped too, so that
// nothing in it acts on a terminal.
QByteArray documentText(const Json& document, int indent = 2);

}  // namespace nimbo::cli
