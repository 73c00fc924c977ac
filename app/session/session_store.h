// Keeps the AppSession in the user's preferences file (INI) under keys that begin "nimbo.".
// The store holds no session state of its own: every load() reads the file, every save() writes
// every key, both on the preferences thread (session/preferences_thread.h) in the order they
// were asked for. The two tokens are stored only in protected form.
#pragma once

#include <QCoroTask>
#include <QSettings>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "secrets/token_protector.h"
#include "session/app_session.h"

namespace nimbo {

// The preferences file could not be written. what() names the file and the cause.
class PreferencesError : public std::runtime_error {
 public:
  PreferencesError(const QString& path, QSettings::Status status);
  const QString& path() const { return path_; }
  QSettings::Status status() const { return status_; }

 private:
  QString path_;
  QSettings::Status status_;
};

class SessionStore {
 public:
  // The per-user preferences file of organisation "Nimbo", application "NimboClient".
  static QString defaultPreferencesPath();

  // The default file with this platform's token protection.
  SessionStore();
  SessionStore(QString preferencesPath, std::shared_ptr<TokenProtector> protector);

  const QString& preferencesPath() const { return preferencesPath_; }

  // The stored session. Creates and stores the device id on first use, and writes back a base
  // URL that is blank or names a retired server. Throws PreferencesError when such a write
  // fails. Unknown stored texts read as the defaults; protected tokens that cannot be turned
  // back read as none.
  QCoro::Task<AppSession> load() const;
  // Writes every key of session and flushes the file. The tokens are protected before anything
  // is written, so a failed protection (TokenProtectionError) leaves the file as it was. Throws
  // PreferencesError when the file cannot be written. When stillWanted is given and says no once
  // the tokens are ready, nothing is written: a sign-out may have come in meanwhile.
  QCoro::Task<> save(AppSession session, std::function<bool()> stillWanted = {}) const;

 private:
  // Writes text when it is present and not empty, else removes the key.
  static void setNullable(QSettings& settings, const QString& key,
                          const std::optional<QString>& text);

  QString preferencesPath_;
  std::shared_ptr<TokenProtector> protector_;
};

}  // namespace nimbo
