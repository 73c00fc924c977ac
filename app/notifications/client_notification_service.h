// Turns new unread service notifications into desktop notifications, each at most once, also
// across restarts. Notifications that already exist when the account loads are only recorded;
// later ones pop up from the notification poll, at most three per poll.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

#include "notifications/desktop_notifier.h"
#include "service_api/records.h"

namespace nimbo {
namespace detail {
struct NotificationServiceState;
}

class ClientNotificationService {
 public:
  // The most ids the history keeps; older ones are forgotten first.
  static constexpr qsizetype kMaxSeenIds = 200;
  // The most desktop notifications one poll pops up; the rest wait for the next polls.
  static constexpr qsizetype kMaxShownPerPoll = 3;

  // This platform's notifier and the user's preferences file.
  ClientNotificationService();
  ClientNotificationService(std::shared_ptr<DesktopNotifier> notifier, QString preferencesPath);

  // Loads the history and connects to the notification facility. A facility that cannot be
  // reached leaves the service off (showNewUnread tries again on each call); never throws.
  QCoro::Task<> initialize();
  // Records every item, read or unread, without showing it.
  QCoro::Task<> prime(QList<AppNotification> items);
  // Shows the first three unread items that were never recorded, in list order, and records
  // them. Does nothing while the facility is off, and while an earlier call is still showing
  // (its items are left for the next poll).
  QCoro::Task<> showNewUnread(QList<AppNotification> items);
  // Records one id, for a notification the user has read.
  QCoro::Task<> markSeen(QString id);
  // Forgets the whole history, in memory and in the file (sign-out).
  QCoro::Task<> clearSession();

  // prime, showNewUnread, markSeen and clearSession throw PreferencesError when the file
  // cannot be written; the ids stay recorded in memory.

  bool initialized() const;
  // The recorded ids, oldest first.
  QStringList seenIds() const;

 private:
  // Shared with running tasks, which may outlive the service.
  std::shared_ptr<detail::NotificationServiceState> state_;
};

// A number for a notification id, from 1 to 2147483647; the same text always gives the same
// number. For facilities that identify notifications by number.
int stableNotificationId(const QString& text);

}  // namespace nimbo
