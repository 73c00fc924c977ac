/*
 * Keeps two independent JSON records as text values in one INI file, one for the user's proxy
 * settings and one for the local core. The public methods differ only in the key they hand to
 * loadKey, saveKey and clearKey. The object holds nothing but the path; a QSettings is opened for
 * the length of one call.
 */
#include "system_proxy/system_proxy_snapshot_store.h"

#include <QLoggingCategory>
#include <QSettings>
#include <utility>

#include "session/session_store.h"

namespace nimbo {
namespace {

Q_LOGGING_CATEGORY(lcSnapshotStore, "nimbo.system_proxy")

}  // namespace

const QString SystemProxySnapshotStore::kKey = QStringLiteral("nimbo.systemProxySnapshot");

SystemProxySnapshotStore::SystemProxySnapshotStore(QString preferencesPath)
    : path_(preferencesPath.isEmpty() ? SessionStore::defaultPreferencesPath()
                                      : std::move(preferencesPath)) {}

const QString SystemProxySnapshotStore::kCoreKey = QStringLiteral("nimbo.localCore");

std::optional<Json> SystemProxySnapshotStore::load() const { return loadKey(kKey); }

bool SystemProxySnapshotStore::save(const Json& record) const { return saveKey(kKey, record); }

void SystemProxySnapshotStore::clear() const { clearKey(kKey); }

std::optional<Json> SystemProxySnapshotStore::loadCore() const { return loadKey(kCoreKey); }

bool SystemProxySnapshotStore::saveCore(const Json& record) const {
  return saveKey(kCoreKey, record);
}

void SystemProxySnapshotStore::clearCore() const { clearKey(kCoreKey); }

std::optional<Json> SystemProxySnapshotStore::loadKey(const QString& key) const {
  QSettings settings(path_, QSettings::IniFormat);
  const QVariant stored = settings.value(key);
  if (!stored.isValid()) return std::nullopt;
  // QSettings reads an unquoted INI value with commas as a string list, so {"a":1,"b":2} would
  // arrive in two pieces; joining them with commas makes it JSON text again.
  const QString text = stored.typeId() == QMetaType::QStringList ? stored.toStringList().join(u',')
                                                                 : stored.toString();
  // With exceptions off, broken text gives a discarded value, which is not an object and so reads
  // as no record.
  Json record = Json::parse(text.toStdString(), nullptr, false);
  if (!record.is_object()) return std::nullopt;
  return record;
}

bool SystemProxySnapshotStore::saveKey(const QString& key, const Json& record) const {
  QSettings settings(path_, QSettings::IniFormat);
  settings.setValue(key, QString::fromStdString(record.dump()));
  // Writes the file now rather than at some later point, so that status() below tells the outcome
  // of this save.
  settings.sync();
  if (settings.status() == QSettings::AccessError) {
    qCWarning(lcSnapshotStore) << "Cannot save" << key << "to" << path_;
    return false;
  }
  return true;
}

void SystemProxySnapshotStore::clearKey(const QString& key) const {
  QSettings settings(path_, QSettings::IniFormat);
  // Without the key there is nothing to remove, and the file is not rewritten.
  if (!settings.contains(key)) return;
  settings.remove(key);
  settings.sync();
}

}  // namespace nimbo
