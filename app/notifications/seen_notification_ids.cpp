#include "notifications/seen_notification_ids.h"

#include <QSettings>
#include <QVariant>

#include "session/session_store.h"

namespace nimbo {
namespace {

// The INI reader's FormatError is sticky but does not stop writing, so only a failed write
// counts.
void flush(QSettings& settings, const QString& path) {
  settings.sync();
  if (settings.status() == QSettings::AccessError) {
    throw PreferencesError(path, QSettings::AccessError);
  }
}

}  // namespace

SeenNotificationIds::SeenNotificationIds(const QStringList& ids) {
  for (const QString& id : ids) add(id);
}

void SeenNotificationIds::add(const QString& id) {
  if (members_.contains(id)) return;
  members_.insert(id);
  order_.append(id);
}

void SeenNotificationIds::clear() {
  order_.clear();
  members_.clear();
}

void SeenNotificationIds::keepNewest(qsizetype count) {
  const qsizetype excess = order_.size() - count;
  if (excess <= 0) return;
  for (qsizetype i = 0; i < excess; ++i) members_.remove(order_.at(i));
  order_.remove(0, excess);
}

QStringList readSeenNotificationIds(const QString& preferencesPath) {
  const QSettings settings(preferencesPath, QSettings::IniFormat);
  // The INI file keeps a one-element list as a plain string and an empty list as an invalid
  // value; toStringList() turns both back into lists.
  return settings.value(kSeenNotificationIdsKey).toStringList();
}

void writeSeenNotificationIds(const QString& preferencesPath, const QStringList& ids) {
  QSettings settings(preferencesPath, QSettings::IniFormat);
  settings.setValue(kSeenNotificationIdsKey, ids);
  flush(settings, preferencesPath);
}

void removeSeenNotificationIds(const QString& preferencesPath) {
  QSettings settings(preferencesPath, QSettings::IniFormat);
  settings.remove(kSeenNotificationIdsKey);
  flush(settings, preferencesPath);
}

}  // namespace nimbo
