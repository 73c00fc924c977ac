/*
 * Turns an AppSession into INI entries and back. Loading reads the file in one job on the
 * preferences thread, then unprotects the two tokens and builds the session. Saving goes the other
 * way: it protects the tokens first and then writes all keys in one job. Both jobs open a
 * QSettings of their own, so the store itself carries only the path and the protector.
 */
#include "session/session_store.h"

#include <QLoggingCategory>
#include <QVariant>
#include <utility>

#include "service_api/base_url.h"
#include "session/ids.h"
#include "session/preferences_thread.h"
#include "session/private_preferences.h"

namespace nimbo {
namespace {

Q_LOGGING_CATEGORY(lcSessionStore, "nimbo.session")

const QString kBaseUrl = QStringLiteral("nimbo.baseUrl");
const QString kDeviceId = QStringLiteral("nimbo.deviceId");
const QString kAuthToken = QStringLiteral("nimbo.authToken");
const QString kUserEmail = QStringLiteral("nimbo.userEmail");
const QString kDeviceToken = QStringLiteral("nimbo.deviceToken");
const QString kDeviceRecordId = QStringLiteral("nimbo.deviceRecordId");
const QString kSelectedNodeTag = QStringLiteral("nimbo.selectedNodeTag");
const QString kNodeSelectionMode = QStringLiteral("nimbo.nodeSelectionMode");
const QString kRoutingMode = QStringLiteral("nimbo.routingMode");
const QString kConnectionMode = QStringLiteral("nimbo.connectionMode");
const QString kCustomRules = QStringLiteral("nimbo.customRules");
const QString kLocale = QStringLiteral("nimbo.locale");

// The stored text of a key. Everything this store writes reads back as a string; a value that
// was edited by hand and holds bare commas comes back from the INI reader as a list and is
// joined again.
std::optional<QString> readText(const QSettings& settings, const QString& key) {
  const QVariant stored = settings.value(key);
  if (!stored.isValid()) return std::nullopt;
  // A hand-edited line holding a,b arrives as the list {a, b} and becomes the text "a,b" again.
  if (stored.typeId() == QMetaType::QStringList) return stored.toStringList().join(u',');
  if (stored.typeId() == QMetaType::QString || stored.canConvert<QString>()) {
    return stored.toString();
  }
  return std::nullopt;
}

// Lets an empty stored text count as absent, matching setNullable(), which never stores an empty
// one.
std::optional<QString> nonEmpty(std::optional<QString> text) {
  if (text && text->isEmpty()) return std::nullopt;
  return text;
}

// Writes pending changes to the file. The INI reader's FormatError is sticky but harmless to
// writing, so only a failed write counts.
void flush(QSettings& settings, const QString& path) {
  // sync() returns nothing, so the result of the write has to be read from status() afterwards.
  settings.sync();
  if (settings.status() == QSettings::AccessError) {
    throw PreferencesError(path, QSettings::AccessError);
  }
}

// Turns a stored token back into plain text. A missing one gives none silently; one that yields
// nothing or an empty text is logged by its key, without its value, and the session loads without
// it. The reference parameters are used across an await, so the caller must keep them alive until
// the task ends, as load() does.
QCoro::Task<std::optional<QString>> readToken(const std::shared_ptr<TokenProtector>& protector,
                                              std::optional<QString> stored, const QString& key) {
  if (!stored) co_return std::nullopt;
  std::optional<QString> token = nonEmpty(co_await protector->unprotect(*stored));
  if (!token) qCWarning(lcSessionStore) << "The stored" << key << "cannot be read; ignoring it";
  co_return token;
}

QCoro::Task<std::optional<QString>> protectedToken(const std::shared_ptr<TokenProtector>& protector,
                                                   const std::optional<QString>& token) {
  // An absent or empty token never reaches the protector; the none returned here makes save()
  // remove its key.
  if (!token || token->isEmpty()) co_return std::nullopt;
  co_return co_await protector->protect(*token);
}

}  // namespace

// Any status other than AccessError gets the format text; flush() passes only AccessError.
PreferencesError::PreferencesError(const QString& path, QSettings::Status status)
    : std::runtime_error(QStringLiteral("Cannot write the preferences file %1 (%2).")
                             .arg(path, status == QSettings::AccessError
                                            ? QStringLiteral("no access, or the disk is full")
                                            : QStringLiteral("its format is not readable"))
                             .toStdString()),
      path_(path),
      status_(status) {}

// Builds a temporary QSettings just to ask for its file name, so Qt's own rules for the platform
// decide where the file lies.
QString SessionStore::defaultPreferencesPath() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Nimbo"),
                   QStringLiteral("NimboClient"))
      .fileName();
}

SessionStore::SessionStore()
    : SessionStore(defaultPreferencesPath(),
                   createDefaultTokenProtector(defaultPreferencesPath())) {}

SessionStore::SessionStore(QString preferencesPath, std::shared_ptr<TokenProtector> protector)
    : preferencesPath_(std::move(preferencesPath)), protector_(std::move(protector)) {
  // Done in the constructor, so it precedes any load() or save() of this store. The parameter has
  // been moved from by now, hence the member.
  restrictPreferencesFile(preferencesPath_);
}

void SessionStore::setNullable(QSettings& settings, const QString& key,
                               const std::optional<QString>& text) {
  if (text && !text->isEmpty()) {
    settings.setValue(key, *text);
  } else {
    // Removing the key keeps an earlier value, such as the token of a session since signed out,
    // from staying in the file.
    settings.remove(key);
  }
}

QCoro::Task<AppSession> SessionStore::load() const {
  // The task may outlive the store: keep what it needs in its own frame.
  const QString path = preferencesPath_;
  const std::shared_ptr<TokenProtector> protector = protector_;

  AppSession::Fields fields;
  std::optional<QString> storedAuthToken;
  std::optional<QString> storedDeviceToken;
  // Captures locals of this coroutine by reference. They stay valid because the coroutine awaits
  // the job below and goes on only after it has run.
  std::function<void()> read = [&] {
    QSettings settings(path, QSettings::IniFormat);

    fields.deviceId = readText(settings, kDeviceId).value_or(QString());
    if (fields.deviceId.isEmpty()) {
      // Flushed at once, so that the next load finds this id instead of making another. If the
      // write fails, the exception leaves the job and load() returns no session.
      fields.deviceId = generateDeviceId();
      settings.setValue(kDeviceId, fields.deviceId);
      flush(settings, path);
    }

    const std::optional<QString> storedBaseUrl = readText(settings, kBaseUrl);
    // With no stored address the default is used and nothing is written for it here; the key first
    // appears in the file with save().
    fields.baseUrl = clientBaseUrlForUse(storedBaseUrl.value_or(defaultBaseUrl()));
    // Only a blank or retired address is replaced in the file now; a URL that merely needs
    // normalising is written in its normal form by the next save.
    if (storedBaseUrl && normalizeBaseUrl(*storedBaseUrl) != fields.baseUrl) {
      settings.setValue(kBaseUrl, fields.baseUrl);
      flush(settings, path);
    }

    // Both tokens are still in protected form here. Unprotecting has to be awaited, which this
    // plain function cannot do, so it follows once the job is done.
    storedAuthToken = nonEmpty(readText(settings, kAuthToken));
    fields.userEmail = nonEmpty(readText(settings, kUserEmail));
    storedDeviceToken = nonEmpty(readText(settings, kDeviceToken));
    fields.deviceRecordId = nonEmpty(readText(settings, kDeviceRecordId));
    fields.selectedNodeTag = nonEmpty(readText(settings, kSelectedNodeTag));
    fields.nodeSelectionMode = fromValue<NodeSelectionMode>(readText(settings, kNodeSelectionMode));
    fields.routingMode = fromValue<RoutingMode>(readText(settings, kRoutingMode));
    // The same mapping is applied again in save(), so a mode it replaces is neither handed to the
    // session nor written back.
    fields.connectionMode =
        effectiveConnectionMode(fromValue<ConnectionMode>(readText(settings, kConnectionMode)));
    fields.customRules = decodeCustomRules(readText(settings, kCustomRules));
    fields.locale = fromValue<AppLocale>(readText(settings, kLocale));
  };
  co_await onPreferencesThread(std::move(read));

  fields.authToken = co_await readToken(protector, storedAuthToken, kAuthToken);
  fields.deviceToken = co_await readToken(protector, storedDeviceToken, kDeviceToken);
  co_return AppSession(std::move(fields));
}

// The session is taken by value, so changes the caller makes to its own copy during the awaits do
// not reach the file.
QCoro::Task<> SessionStore::save(AppSession session, std::function<bool()> stillWanted) const {
  const QString path = preferencesPath_;
  const std::shared_ptr<TokenProtector> protector = protector_;

  // Protect first: nothing is written unless every value is ready.
  const std::optional<QString> authToken = co_await protectedToken(protector, session.authToken());
  const std::optional<QString> deviceToken =
      co_await protectedToken(protector, session.deviceToken());
  // Asked after the last token is ready and before the write is queued; from then on the write can
  // no longer be called off. Without a function the write goes ahead.
  if (stillWanted && !stillWanted()) co_return;

  std::function<void()> write = [&] {
    QSettings settings(path, QSettings::IniFormat);
    settings.setValue(kBaseUrl, session.baseUrl());
    setNullable(settings, kAuthToken, authToken);
    setNullable(settings, kUserEmail, session.userEmail());
    settings.setValue(kDeviceId, session.deviceId());
    setNullable(settings, kDeviceToken, deviceToken);
    setNullable(settings, kDeviceRecordId, session.deviceRecordId());
    setNullable(settings, kSelectedNodeTag, session.selectedNodeTag());
    settings.setValue(kNodeSelectionMode, value(session.nodeSelectionMode()));
    settings.setValue(kRoutingMode, value(session.routingMode()));
    settings.setValue(kConnectionMode, value(effectiveConnectionMode(session.connectionMode())));
    settings.setValue(kCustomRules, encodeCustomRules(session.customRules()));
    settings.setValue(kLocale, value(session.locale()));
    // A single flush after the last key, so a failed write surfaces here and reaches the caller of
    // save() through the await below.
    flush(settings, path);
  };
  co_await onPreferencesThread(std::move(write));
}

}  // namespace nimbo
