// The history of notification ids that were already shown or deliberately passed over, and its
// place in the user's preferences file.
#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

namespace nimbo {

inline const QString kSeenNotificationIdsKey = QStringLiteral("nimbo.seenNotificationIds");

// An insertion-ordered set of ids, oldest first. Adding an id that is already there does not
// move it.
class SeenNotificationIds {
 public:
  SeenNotificationIds() = default;
  // The ids in the given order; a repeated id keeps its first place.
  explicit SeenNotificationIds(const QStringList& ids);

  bool contains(const QString& id) const { return members_.contains(id); }
  void add(const QString& id);
  void clear();
  // Drops the oldest ids until at most count remain.
  void keepNewest(qsizetype count);

  const QStringList& ids() const { return order_; }
  qsizetype size() const { return order_.size(); }

 private:
  QStringList order_;
  QSet<QString> members_;
};

// The stored list, oldest first; empty when the key is missing. Repeats are left to
// SeenNotificationIds.
QStringList readSeenNotificationIds(const QString& preferencesPath);
// Replaces the stored list and flushes the file. Throws PreferencesError when the file cannot
// be written.
void writeSeenNotificationIds(const QString& preferencesPath, const QStringList& ids);
// Removes the key and flushes the file. Throws PreferencesError when the file cannot be written.
void removeSeenNotificationIds(const QString& preferencesPath);

}  // namespace nimbo
