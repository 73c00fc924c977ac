// What the Notifications tab shows, worked out from the client's state in the current language:
// the card's title line and one tile per notification with its colour, chip, date and actions.
#pragma once

#include <QList>
#include <QString>

#include "controller/client_state.h"
#include "text/app_text.h"

namespace nimbo {

// The colour of a notification's level as "#RRGGBB": red for "critical", amber for "warning",
// green for "success", blue for every other level ("info" included).
QString notificationLevelColor(const QString& level);

struct NotificationTileView {
  QString id;
  QString title;
  QString body;
  QString color;
  bool unread = false;
  QString chipText;
  QString dateText;
  // An open button, only for a link the client would open.
  bool hasLink = false;
  QString actionLabel;
  bool showMarkRead = false;
  bool showActionRow = false;
};

NotificationTileView notificationTileView(const AppNotification& notification, const AppText& text);

struct NotificationsPanelView {
  QString trailing;
  QList<NotificationTileView> items;
};

NotificationsPanelView notificationsPanelView(const ClientState& state, const AppText& text);

}  // namespace nimbo
