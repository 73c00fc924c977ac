// Immutable records of the service's replies. Every reader is lenient: a member that is
// missing, null or of another JSON type becomes the record's default, never an error.
#pragma once

#include <QList>
#include <QMap>
#include <QString>
#include <cstdint>
#include <optional>

#include "json/json.h"
#include "text/chinese_texts.h"

namespace nimbo {

struct SubscriptionSummary {
  std::optional<QString> expireAt;
  double trafficUsedGb = 0;
  double trafficLimitGb = 0;
  std::int64_t deviceLimit = 0;

  static SubscriptionSummary fromJson(const Json& json);
  bool operator==(const SubscriptionSummary&) const = default;
};

struct UserDevice {
  QString id;
  QString deviceId;
  QString status = QStringLiteral("unknown");
  QString statusLabel;
  std::optional<QString> name;
  std::optional<QString> platform;
  std::optional<QString> lastSeenAt;

  static UserDevice fromJson(const Json& json);
  bool operator==(const UserDevice&) const = default;
};

struct AccountSnapshot {
  QString state = QStringLiteral("unknown");
  QString stateLabel = chinese::unknown();
  QString stateReason;
  std::optional<SubscriptionSummary> subscription;
  QList<UserDevice> devices;
  std::optional<QString> token;

  static AccountSnapshot fromJson(const Json& json);
  bool operator==(const AccountSnapshot&) const = default;
};

struct ReferralSnapshot {
  QString referralCode;
  QString shareLink;

  static ReferralSnapshot fromJson(const Json& json);
  bool operator==(const ReferralSnapshot&) const = default;
};

struct AppNotification {
  QString id;
  QString title;
  QString body;
  QString level = QStringLiteral("info");
  bool unread = true;
  std::optional<QString> actionLabel;
  std::optional<QString> actionUrl;
  std::optional<QString> publishedAt;

  static AppNotification fromJson(const Json& json);
  bool operator==(const AppNotification&) const = default;
};

struct NotificationSnapshot {
  std::int64_t unreadCount = 0;
  QList<AppNotification> items;

  static NotificationSnapshot fromJson(const Json& json);
  bool operator==(const NotificationSnapshot&) const = default;
};

// Display data of one node, keyed by tag in the node-meta reply.
struct NodeDisplayMeta {
  std::optional<std::int64_t> latencyMinMs;
  std::optional<std::int64_t> latencyMaxMs;
  std::optional<QString> regionLabel;
  std::optional<QString> flag;

  static NodeDisplayMeta fromJson(const Json& json);
  bool operator==(const NodeDisplayMeta&) const = default;
};

using NodeDisplayMetaMap = QMap<QString, NodeDisplayMeta>;

// True for the account states that need a purchase or renewal before connecting.
bool requiresBillingAction(const QString& state);

}  // namespace nimbo
