/*
 * Keeps one JSON record as text under a single key of an INI file. Loading, saving and clearing
 * each open their own QSettings on the stored path, so the object itself holds no open file or
 * cached record.
 */
#include "sing_box/system_proxy_snapshot_store.h"

#include <QLoggingCategory>
#include <QSettings>
#include <utility>

#include "account/session_store.h"

namespace nimbo {
namespace {

Q_LOGGING_CATEGORY(lcSnapshotStore, "nimbo.sing_box")

}  // namespace

const QString SystemProxySnapshotStore::kKey = QStringLiteral("nimbo.systemProxySnapshot");

SystemProxySnapshotStore::SystemProxySnapshotStore(QString preferencesPath)
    : path_(preferencesPath.isEmpty() ? SessionStore::defaultPreferencesPath()
                                      : std::move(preferencesPath)) {}

std::optional<Json> SystemProxySnapshotStore::load() const {
  QSettings settings(path_, QSettings::IniFormat);
  const QVariant stored = settings.value(kKey);
  if (!stored.isValid()) return std::nullopt;
  // QSettings reads an INI value with unquoted commas as a list; joining the parts restores the
  // text.
  const QString text = stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(u',')
                                                                 : stored.toString();
  // With exceptions off, malformed text gives a discarded value, which fails the object check
  // below.
  Json record = Json::parse(text.toStdString(), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  return record;
}

bool SystemProxySnapshotStore::save(const Json& record) const {
  QSettings settings(path_, QSettings::IniFormat);
  settings.setValue(kKey, QString::fromStdString(record.dump()));
  // Writes the file now, so that the status read next covers this save.
  settings.sync();
  if (settings.status() == QSettings::AccessError) {
    qCWarning(lcSnapshotStore) << "Cannot save the system proxy settings to" << path_;
    return false;
  }
  return true;
}

void SystemProxySnapshotStore::clear() const {
  QSettings settings(path_, QSettings::IniFormat);
  // Without a record, the file is not rewritten.
  if (!settings.contains(kKey)) return;
  settings.remove(kKey);
  settings.sync();
}

}  // namespace nimbo
