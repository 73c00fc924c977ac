// Keeps the user's proxy settings, as found before the client changed them, in the preferences
// file, so that a client that was killed while connected can put them back at its next start.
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

 private:
  QString path_;
};

}  // namespace nimbo
