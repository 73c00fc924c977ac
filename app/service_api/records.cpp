/*
 * Turns the service's JSON replies into plain records. The account and notification readers walk
 * their lists and hand each element to the reader of the smaller record. Values come through the
 * json helpers with a fallback, so a partial reply still gives a complete record.
 */
#include "service_api/records.h"
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

// Treats an empty text like a missing one, so a caller that finds a value knows it has content.
std::optional<QString> nonEmptyText(const Json& json, std::string_view key) {
  auto text = optionalText(json, key);
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

}  // namespace

SubscriptionSummary SubscriptionSummary::fromJson(const Json& json) {
  SubscriptionSummary s;
  s.expireAt = optionalText(json, "expire_at");
  s.trafficUsedGb = asDouble(member(json, "traffic_used_gb"));
  s.trafficLimitGb = asDouble(member(json, "traffic_limit_gb"));
  s.deviceLimit = asInt(member(json, "device_limit"));
  return s;
}

UserDevice UserDevice::fromJson(const Json& json) {
  UserDevice d;
  d.id = textOr(json, "id", QString());
  d.deviceId = textOr(json, "device_id", QString());
  d.status = textOr(json, "status", QStringLiteral("unknown"));
  // The label falls back to the raw status, then to an empty text. A device with neither member
  // therefore has status "unknown" but an empty label.
  d.statusLabel = textOr(json, "status_label", textOr(json, "status", QString()));
  d.name = optionalText(json, "name");
  d.platform = optionalText(json, "platform");
  d.lastSeenAt = optionalText(json, "last_seen_at");
  return d;
}

AccountSnapshot AccountSnapshot::fromJson(const Json& json) {
  AccountSnapshot a;
  a.state = textOr(json, "state", QStringLiteral("unknown"));
  a.stateLabel = textOr(json, "state_label", chinese::unknown());
  a.stateReason = textOr(json, "state_reason", QString());
  const Json& subscription = member(json, "subscription");
  // Null leaves the optional unset, which keeps "no subscription" distinct from a subscription
  // whose figures are all 0.
  if (!subscription.is_null()) a.subscription = SubscriptionSummary::fromJson(asMap(subscription));
  for (const Json& device : asList(member(json, "devices"))) {
    a.devices.append(UserDevice::fromJson(asMap(device)));
  }
  a.token = nonEmptyText(json, "token");
  return a;
}

ReferralSnapshot ReferralSnapshot::fromJson(const Json& json) {
  return {textOr(json, "referral_code", QString()), textOr(json, "share_link", QString())};
}

AppNotification AppNotification::fromJson(const Json& json) {
  AppNotification n;
  n.id = textOr(json, "id", QString());
  n.title = textOr(json, "title", QString());
  n.body = textOr(json, "body", QString());
  n.level = textOr(json, "level", QStringLiteral("info"));
  const Json& unread = member(json, "unread");
  // Only a literal false marks the item as read; a missing member, null, 0 or the text "false"
  // leaves it unread.
  n.unread = !(unread.is_boolean() && !unread.get<bool>());
  n.actionLabel = optionalText(json, "action_label");
  n.actionUrl = optionalText(json, "action_url");
  n.publishedAt = optionalText(json, "published_at");
  return n;
}

NotificationSnapshot NotificationSnapshot::fromJson(const Json& json) {
  NotificationSnapshot s;
  // This is the service's own figure, not a count of the items below, so the two can differ.
  s.unreadCount = asInt(member(json, "unread_count"));
  for (const Json& item : asList(member(json, "items"))) {
    s.items.append(AppNotification::fromJson(asMap(item)));
  }
  return s;
}

NodeDisplayMeta NodeDisplayMeta::fromJson(const Json& json) {
  NodeDisplayMeta m;
  // Both bounds are optional, so an absent latency is not mistaken for 0 ms.
  m.latencyMinMs = asOptionalInt(member(json, "latency_min_ms"));
  m.latencyMaxMs = asOptionalInt(member(json, "latency_max_ms"));
  m.regionLabel = nonEmptyText(json, "region_label");
  m.flag = nonEmptyText(json, "flag");
  return m;
}

// The match is exact and case-sensitive. The fallback state "unknown" gives false, so a reply
// without a state does not ask the user to pay.
bool requiresBillingAction(const QString& state) {
  return state == QLatin1String("expired") || state == QLatin1String("traffic_exceeded") ||
         state == QLatin1String("no_subscription");
}

}  // namespace nimbo
