/*
 * Builds JSON values from the client's records and turns finished documents into UTF-8 text. Small
 * helpers convert strings and optional values, the record builders combine them, and statusJson
 * nests the session, account and connection under one object. An absent optional becomes null
 * instead of a missing key, so a record's keys stay the same whatever it holds. Building and
 * printing are separate steps: documentText works on the dumped bytes and knows nothing of the
 * records.
 */
#include "cli/json_views.h"

namespace nimbo::cli {
namespace {

Json text(const QString& value) { return value.toStdString(); }

// A present but empty string stays "", so a reader can tell it from an absent one, which is null.
Json text(const std::optional<QString>& value) {
  return value ? Json(value->toStdString()) : Json(nullptr);
}

// Zero is a value and prints as 0; only an empty optional gives null. Both branches are spelled as
// Json because the conditional operator needs one common type.
template <typename T>
Json number(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

Json subscriptionJson(const std::optional<SubscriptionSummary>& subscription) {
  if (!subscription) return nullptr;
  return Json{{"expireAt", text(subscription->expireAt)},
              {"trafficUsedGb", subscription->trafficUsedGb},
              {"trafficLimitGb", subscription->trafficLimitGb},
              {"deviceLimit", subscription->deviceLimit}};
}

}  // namespace

// The disconnected case leaves the switch to share the last return, which also catches a value
// outside the enumeration. Without a default label, compilers can warn when a new status is not
// handled.
QString tunnelStatusText(TunnelStatus status) {
  switch (status) {
    case TunnelStatus::connecting:
      return QStringLiteral("connecting");
    case TunnelStatus::connected:
      return QStringLiteral("connected");
    case TunnelStatus::disconnected:
      break;
  }
  return QStringLiteral("disconnected");
}

// The connection mode passes through effectiveConnectionMode, so the document shows the mode that
// applies, which need not be the stored one.
Json sessionJson(const AppSession& session) {
  // An empty token counts as none: both "" and an absent token give false.
  const auto hasText = [](const std::optional<QString>& token) {
    return token.has_value() && !token->isEmpty();
  };
  return Json{{"baseUrl", text(session.baseUrl())},
              {"deviceId", text(session.deviceId())},
              {"signedIn", hasText(session.authToken())},
              {"userEmail", text(session.userEmail())},
              {"deviceBound", hasText(session.deviceToken())},
              {"deviceRecordId", text(session.deviceRecordId())},
              {"selectedNodeTag", text(session.selectedNodeTag())},
              {"nodeSelectionMode", text(value(session.nodeSelectionMode()))},
              {"routingMode", text(value(session.routingMode()))},
              {"connectionMode", text(value(effectiveConnectionMode(session.connectionMode())))},
              {"customRules", rulesJson(session.customRules())},
              {"locale", text(value(session.locale()))}};
}

Json deviceJson(const UserDevice& device) {
  return Json{{"id", text(device.id)},
              {"deviceId", text(device.deviceId)},
              {"status", text(device.status)},
              {"statusLabel", text(device.statusLabel)},
              {"name", text(device.name)},
              {"platform", text(device.platform)},
              {"lastSeenAt", text(device.lastSeenAt)}};
}

Json accountJson(const std::optional<AccountSnapshot>& account) {
  if (!account) return nullptr;
  // Starts as an explicit array because a default Json is null: an account without devices prints
  // [].
  Json devices = Json::array();
  for (const UserDevice& device : account->devices) devices.push_back(deviceJson(device));
  // The snapshot's token is a credential (the service may roll the auth token in it).
  return Json{{"state", text(account->state)},
              {"stateLabel", text(account->stateLabel)},
              {"stateReason", text(account->stateReason)},
              {"subscription", subscriptionJson(account->subscription)},
              {"devices", std::move(devices)}};
}

Json connectionJson(const ConnectionStateView& view) {
  return Json{{"status", text(tunnelStatusText(view.status))},
              {"label", text(view.label)},
              {"activeNode", text(view.activeNode)},
              {"nodeCount", number(view.nodeCount)},
              {"detail", text(view.detail)}};
}

Json nodeJson(const ProxyNode& node) {
  return Json{{"tag", text(node.tag())},
              {"type", text(node.type())},
              {"server", text(node.server())},
              {"serverPort", node.serverPort()},
              {"region", text(node.region())},
              {"regionLabel", text(node.regionLabel())},
              {"regionCode", text(node.regionCode())},
              {"latencyMs", number(node.latencyMs())},
              {"shownLatencyMs", number(node.effectiveLatencyMs())}};
}

// Keeps the order of the given list; an empty one prints [].
Json nodesJson(const QList<ProxyNode>& nodes) {
  Json list = Json::array();
  for (const ProxyNode& node : nodes) list.push_back(nodeJson(node));
  return list;
}

Json notificationJson(const AppNotification& notification) {
  return Json{{"id", text(notification.id)},
              {"title", text(notification.title)},
              {"body", text(notification.body)},
              {"level", text(notification.level)},
              {"unread", notification.unread},
              {"actionLabel", text(notification.actionLabel)},
              {"actionUrl", text(notification.actionUrl)},
              {"publishedAt", text(notification.publishedAt)}};
}

Json rulesJson(const QList<CustomRule>& rules) {
  Json list = Json::array();
  for (const CustomRule& rule : rules) list.push_back(rule.toJson());
  return list;
}

Json statusJson(const AppSession& session, const std::optional<AccountSnapshot>& account,
                const ConnectionStateView& connection) {
  return Json{{"session", sessionJson(session)},
              {"account", accountJson(account)},
              {"connection", connectionJson(connection)}};
}

QByteArray documentText(const Json& document, int indent) {
  // Non-ASCII text stays UTF-8 instead of becoming escapes, and invalid UTF-8 is replaced by
  // U+FFFD, where the default handler would throw.
  const std::string dumped = document.dump(indent, ' ', false, Json::error_handler_t::replace);
  // The writer escapes the C0 controls but passes DEL and the C1 controls (U+0080 to U+009F)
  // through as they are, and some terminals act on those. In UTF-8 they are the byte 0x7F and
  // 0xC2 followed by 0x80 to 0x9F, and they can only stand inside strings, where an escape keeps
  // the document's meaning.
  QByteArray text;
  // Enough when nothing needs escaping. An escape is six bytes, in place of one for DEL or two for
  // a C1 control, so the text can still grow past this.
  text.reserve(static_cast<qsizetype>(dumped.size()));
  for (std::size_t i = 0; i < dumped.size(); ++i) {
    // Where char is signed, 0xC2 would be negative and never match the comparisons below.
    const auto byte = static_cast<unsigned char>(dumped[i]);
    // The length check keeps the look-ahead inside the text. The second byte decides: 0xC2 0x85 is
    // a control, while 0xC2 0xA0, a no-break space, is copied unchanged.
    const bool c1 = byte == 0xC2 && i + 1 < dumped.size() &&
                    static_cast<unsigned char>(dumped[i + 1]) >= 0x80 &&
                    static_cast<unsigned char>(dumped[i + 1]) <= 0x9F;
    if (byte == 0x7F) {
      text.append("\\u007f");
    } else if (c1) {
      text.append(QByteArray("\\u00") +
                  QByteArray::number(static_cast<unsigned char>(dumped[++i]), 16));
    } else {
      text.append(static_cast<char>(byte));
    }
  }
  return text;
}

}  // namespace nimbo::cli
