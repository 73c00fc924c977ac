// Everything the client knows at one moment. Only ClientController changes it, through commit().
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "controller/connection_state_view.h"
#include "json/json.h"
#include "nodes/proxy_node.h"
#include "service_api/records.h"
#include "session/app_session.h"
#include "session/custom_rule.h"
#include "text/notice.h"

namespace nimbo {

struct ClientState {
  // Unset until the stored session is loaded.
  std::optional<AppSession> session;
  std::optional<AccountSnapshot> account;
  std::optional<ReferralSnapshot> referral;
  QList<AppNotification> notifications;
  std::int64_t unreadCount = 0;
  // Selectable nodes, measured and in standard order.
  QList<ProxyNode> nodes;
  QList<CustomRule> customRules;
  // The core configuration last downloaded from the service.
  std::optional<Json> clientConfig;
  NodeDisplayMetaMap nodeDisplayMeta;
  ConnectionStateView connection;
  bool sessionExpiredDialogOpen = false;
  bool bootstrapping = false;
  bool refreshingStatus = false;
  bool billingPromptOpen = false;
  std::optional<QString> lastBillingPromptState;
  bool busy = true;
  // What the notice line shows; none when it is empty.
  std::optional<Notice> notice;
};

}  // namespace nimbo
