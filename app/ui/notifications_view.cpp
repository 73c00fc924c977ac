#include "ui/notifications_view.h"

#include <QVariantList>

#include "controller/notification_links.h"
#include "ui/account_view.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

QString notificationLevelColor(const QString& level) {
  if (level == u"critical"_s) return u"#DC2626"_s;
  if (level == u"warning"_s) return u"#D97706"_s;
  if (level == u"success"_s) return u"#059669"_s;
  return u"#2563EB"_s;
}

NotificationTileView notificationTileView(const AppNotification& notification,
                                          const AppText& text) {
  NotificationTileView view;
  view.id = notification.id;
  view.title = notification.title;
  view.body = notification.body;
  view.color = notificationLevelColor(notification.level);
  view.unread = notification.unread;
  view.chipText = notification.unread ? text.unread() : text.read();
  view.dateText = formatDate(notification.publishedAt, text);
  // The same test the controller makes before it opens a link: a button is offered only for a
  // link that would be opened.
  view.hasLink = notificationActionUri(notification.actionUrl).has_value();
  const QString label = notification.actionLabel.value_or(QString()).trimmed();
  view.actionLabel = label.isEmpty() ? text.openNotificationAction() : label;
  view.showMarkRead = notification.unread;
  view.showActionRow = view.hasLink || view.showMarkRead;
  return view;
}

NotificationsPanelView notificationsPanelView(const ClientState& state, const AppText& text) {
  NotificationsPanelView view;
  // The count the service reported, not one made from the list.
  view.trailing = state.unreadCount < 1 ? text.allRead()
                                        : text.unreadCount(static_cast<int>(state.unreadCount));
  view.items.reserve(state.notifications.size());
  for (const AppNotification& notification : state.notifications) {
    view.items.append(notificationTileView(notification, text));
  }
  return view;
}

}  // namespace nimbo
