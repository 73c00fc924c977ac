// Keeps the user's proxy settings, as found before the client changed them, in the preferences
// file, so that a client that was killed while connected can put them back at its next start;
// beside them the record of the local core that runs, so that the next start can end it.
#pragma once

#include <QString>
#include <optional>

#include "json/json.h"

namespace nimbo {

class SystemProxySnapshotStore {
 public:
  // The preferences key that holds the saved snapshot as JSON text.
  static const QString kKey;

  // An empty path stands for the client's default preferences file.
  explicit SystemProxySnapshotStore(QString preferencesPath = {});

  const QString& preferencesPath() const { return path_; }

  // The saved record, or none when there is none or it is not a JSON object.
  std::optional<Json> load() const;
  // False when the file could not be written.
  bool save(const Json& record) const;
  void clear() const;

  // The record of the running local core (see leftover_core.h), kept under kCoreKey.
  static const QString kCoreKey;
  std::optional<Json> loadCore() const;
  bool saveCore(const Json& record) const;
  void clearCore() const;

 private:
  std::optional<Json> loadKey(const QString& key) const;
  bool saveKey(const QString& key, const Json& record) const;
  void clearKey(const QString& key) const;

  QString path_;
};

}  // namespace nimbo
