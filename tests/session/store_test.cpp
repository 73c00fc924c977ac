/*
 * Runs the session store against real preferences files in a temporary folder, with the token key
 * in the same place. The fixture makes a new store for each load and save, so a value that comes
 * back must have been on disk. raw() and write() open the file past the store, to look at the
 * stored texts or to plant old and broken ones. The tests cover defaults, keys, protected tokens,
 * replaced addresses and the file mode. Failures must reach the caller as exceptions, and a failed
 * protection must leave the file as it was.
 */
#include "session/session_store.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <exception>

#include "secrets/aes_gcm_token_protector.h"
#include "service_api/base_url.h"
#include "support/task_runner.h"
#include "support/temp_settings.h"

namespace nimbo {
namespace {

// Both tokens are long and distinctive, so that a search through the raw file cannot hit them by
// chance.
const QString kAuthToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.auth-token-secret");
const QString kDeviceToken = QStringLiteral("device-token-secret-0123456789");

// test::run never returns when the task throws, so failures are caught inside a task of our own.
template <typename E, typename T>
void expectFailure(QCoro::Task<T> task) {
  // Declared outside the coroutine, so the exception outlives it and can be examined here.
  std::exception_ptr failure;
  // The task and the result go in as parameters, which the coroutine frame keeps. Captures would
  // belong to the temporary lambda object instead.
  test::run([](QCoro::Task<T> inner, std::exception_ptr& out) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (...) {
      out = std::current_exception();
    }
  }(std::move(task), failure));
  // Rethrowing a null pointer is undefined, so the function must end here when nothing was thrown.
  // The return leaves just this helper; the calling test goes on.
  ASSERT_TRUE(failure) << "the task did not fail";
  EXPECT_THROW(std::rethrow_exception(failure), E);
}

QString defaultUrl() { return clientBaseUrlForUse(QString()); }

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  // A file that cannot be opened reads as empty.
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A session with every field set, with texts that INI files and JSON like to mangle.
AppSession fullSession(const QString& deviceId) {
  // The device id is a parameter, so that a test can keep the one an earlier load has stored.
  AppSession::Fields fields;
  fields.baseUrl = QStringLiteral("https://portal.example:8443");
  fields.deviceId = deviceId;
  fields.authToken = kAuthToken;
  // In an INI file QSettings takes an unquoted comma as a list separator, so this text must be
  // quoted to stay in one piece.
  fields.userEmail = QStringLiteral("名字,\"x\"=y@例子.中国");
  fields.deviceToken = kDeviceToken;
  // QSettings gives a leading @ a meaning of its own. The text comes back unchanged only if it is
  // escaped on writing.
  fields.deviceRecordId = QStringLiteral("@Variant(x)");
  // A semicolon can start a comment in an INI file, and a backslash starts an escape.
  fields.selectedNodeTag = QStringLiteral("香港 01, [hk]; #1 \\ /");
  fields.nodeSelectionMode = NodeSelectionMode::manual;
  fields.routingMode = RoutingMode::global;
  fields.connectionMode = ConnectionMode::nativeTunnel;
  fields.customRules = {CustomRule(QStringLiteral("rule_a"), CustomRuleType::domain,
                                   QStringLiteral("a,b.例子"), CustomRuleAction::block, false),
                        CustomRule(QStringLiteral("rule_b"), CustomRuleType::ipCidr,
                                   QStringLiteral("10.0.0.0/8"), CustomRuleAction::direct, true)};
  fields.locale = AppLocale::en;
  return AppSession(std::move(fields));
}

class SessionStoreTest : public testing::Test {
 protected:
  // The key lies in the folder of prefs_, so a store made later in the same test can open the
  // tokens an earlier one has protected.
  QString keyFile() const { return prefs_.dir() + QStringLiteral("/keys/token.key"); }

  // Takes the path as an argument, so that a test can use a different key or one that cannot be
  // created.
  std::shared_ptr<TokenProtector> protector(const QString& keyFilePath) const {
    return std::make_shared<AesGcmTokenProtector>(
        AesGcmTokenProtector::Options{.keyFilePath = keyFilePath});
  }

  // A fresh store and protector every time, as after a restart of the client.
  SessionStore store() const { return SessionStore(prefs_.path(), protector(keyFile())); }
  // The temporary store lives to the end of the whole expression, so it is still there while run()
  // drives its task. Keeping the task and running it in a later statement would outlive the store.
  AppSession load() const { return test::run(store().load()); }
  void save(const AppSession& session) const { test::run(store().save(session)); }

  QVariant raw(const QString& key) const { return prefs_.open()->value(key); }
  QString rawText(const QString& key) const { return raw(key).toString(); }
  void write(const QString& key, const QString& text) const {
    auto settings = prefs_.open();
    settings->setValue(key, text);
    // Brings the text to disk before the store under test opens the file.
    settings->sync();
  }

  test::TempSettings prefs_;
};

// The file holds the e-mail, the device ids and the protected tokens: other local users must not
// read it, whether it is new or was left readable by an earlier version.
struct FileModeCase {
  const char* name;
  // The mode of the file before the store is made; none when there is no file yet.
  std::optional<QFile::Permissions> before;
};

// gtest finds this by the type's namespace; without it a failing case would be printed as raw
// bytes.
void PrintTo(const FileModeCase& c, std::ostream* os) { *os << c.name; }

class PreferencesFileModeTest : public SessionStoreTest,
                                public testing::WithParamInterface<FileModeCase> {};

TEST_P(PreferencesFileModeTest, OnlyTheOwnerCanReadOrWriteIt) {
  constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner;
  // In the case without a file the folder is missing as well, so the store has to make both.
  const QString path = prefs_.dir() + QStringLiteral("/fresh/nimbo.ini");
  if (GetParam().before) {
    QDir().mkpath(prefs_.dir() + QStringLiteral("/fresh"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[nimbo]\nuserEmail=a@example.com\n");
    file.close();
    ASSERT_TRUE(QFile::setPermissions(path, *GetParam().before));
  }
  // Making the store must be enough to set the mode: it is checked before the first load or save.
  const SessionStore opened(path, protector(keyFile()));
  // Qt reports the rights of the current user in separate bits beside those of the owner. They are
  // masked out, and what remains must be exactly read and write for the owner.
  EXPECT_EQ(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), kOwnerOnly);

  // Every later write replaces the file and keeps its mode.
  test::run(opened.save(fullSession(QStringLiteral("device_mode"))));
  // Writes past the store, with plain QSettings. This must neither widen the mode nor harm the
  // stored tokens, which the last line loads again.
  QSettings other(path, QSettings::IniFormat);
  other.setValue(QStringLiteral("nimbo.other"), QStringLiteral("x"));
  other.sync();
  EXPECT_EQ(QFile::permissions(path) & ~(QFile::ReadUser | QFile::WriteUser), kOwnerOnly);
  EXPECT_EQ(test::run(opened.load()).authToken(), kAuthToken);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PreferencesFileModeTest,
    testing::Values(FileModeCase{"Missing", std::nullopt},
                    FileModeCase{"ReadableByAll", QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ReadGroup | QFile::ReadOther},
                    FileModeCase{"WritableByAll", QFile::ReadOwner | QFile::WriteOwner |
                                                      QFile::ReadGroup | QFile::WriteGroup |
                                                      QFile::ReadOther | QFile::WriteOther}),
    [](const testing::TestParamInfo<FileModeCase>& info) { return std::string(info.param.name); });

TEST_F(SessionStoreTest, FirstLoadGivesDefaultsAndStoresANewDeviceIdAtOnce) {
  const AppSession session = load();
  EXPECT_TRUE(QRegularExpression(QStringLiteral("^device_\\d{13}[0-9a-z]{10}$"))
                  .match(session.deviceId())
                  .hasMatch())
      << session.deviceId().toStdString();
  // The load itself has written the id, with no save in between.
  EXPECT_EQ(rawText(QStringLiteral("nimbo.deviceId")), session.deviceId());

  AppSession::Fields expected;
  expected.baseUrl = defaultUrl();
  expected.deviceId = session.deviceId();
  EXPECT_EQ(session.fields(), expected);
  // Nothing but the device id was written.
  EXPECT_EQ(prefs_.open()->allKeys(), QStringList{QStringLiteral("nimbo.deviceId")});

  // A second store finds the id and keeps it. Without the write above, a restart would count as
  // another device.
  EXPECT_EQ(load().deviceId(), session.deviceId());
}

TEST_F(SessionStoreTest, RoundTripsEveryFieldUnderItsOwnKey) {
  const AppSession session = fullSession(load().deviceId());
  save(session);
  EXPECT_EQ(load(), session);

  QStringList keys = prefs_.open()->allKeys();
  // Sorted because the test should not depend on the order in which QSettings lists the keys.
  keys.sort();
  // Twelve keys for the twelve fields of the session. A new field needs its key in this list as
  // well.
  EXPECT_EQ(keys, QStringList({"nimbo.authToken", "nimbo.baseUrl", "nimbo.connectionMode",
                               "nimbo.customRules", "nimbo.deviceId", "nimbo.deviceRecordId",
                               "nimbo.deviceToken", "nimbo.locale", "nimbo.nodeSelectionMode",
                               "nimbo.routingMode", "nimbo.selectedNodeTag", "nimbo.userEmail"}));
  for (const QString& key : keys) {
    // A text split at its commas would come back as a string list, so the type shows that the
    // values were stored whole.
    EXPECT_EQ(raw(key).typeId(), QMetaType::QString) << key.toStdString();
  }
  EXPECT_EQ(rawText(QStringLiteral("nimbo.connectionMode")), QStringLiteral("native_tunnel"));
  EXPECT_EQ(rawText(QStringLiteral("nimbo.locale")), QStringLiteral("en-US"));
  EXPECT_EQ(rawText(QStringLiteral("nimbo.customRules")), encodeCustomRules(session.customRules()));
  // The keys are written as they are, not nested or escaped.
  EXPECT_TRUE(fileBytes(prefs_.path()).contains("\nnimbo.baseUrl=https://portal.example:8443\n"));
}

TEST_F(SessionStoreTest, SignOutKeepsTheDeviceId) {
  const AppSession session = fullSession(load().deviceId());
  save(session);
  // Signing out is an ordinary save of a session without credentials, and that save has to remove
  // the old tokens from the file.
  save(load().withoutAuth());
  const AppSession signedOut = load();
  EXPECT_EQ(signedOut.deviceId(), session.deviceId());
  EXPECT_FALSE(signedOut.authToken());
  EXPECT_FALSE(signedOut.deviceToken());
  EXPECT_EQ(signedOut.customRules(), session.customRules());
}

TEST_F(SessionStoreTest, TokensAreStoredOnlyInProtectedForm) {
  save(fullSession(QStringLiteral("device_1")));
  const QByteArray file = fileBytes(prefs_.path());
  for (const QString& token : {kAuthToken, kDeviceToken}) {
    EXPECT_FALSE(file.contains(token.toUtf8()));
    // Base64 alone would hide a token from the first search without protecting it.
    EXPECT_FALSE(file.contains(token.toUtf8().toBase64()));
  }
  for (const QString& key :
       {QStringLiteral("nimbo.authToken"), QStringLiteral("nimbo.deviceToken")}) {
    // The protected values must really be there, so the searches above cannot pass on a file
    // without tokens.
    EXPECT_TRUE(TokenProtector::isProtected(rawText(key))) << rawText(key).toStdString();
  }
}

TEST_F(SessionStoreTest, PlainStoredTokensAreReadAndProtectedByTheNextSave) {
  write(QStringLiteral("nimbo.authToken"), kAuthToken);
  write(QStringLiteral("nimbo.deviceToken"), kDeviceToken);
  // A stored text that is not in protected form is taken as the token itself, so tokens kept in
  // plain text still work until the save below replaces them.
  const AppSession session = load();
  EXPECT_EQ(session.authToken(), kAuthToken);
  EXPECT_EQ(session.deviceToken(), kDeviceToken);

  save(session);
  EXPECT_TRUE(TokenProtector::isProtected(rawText(QStringLiteral("nimbo.authToken"))));
  EXPECT_TRUE(TokenProtector::isProtected(rawText(QStringLiteral("nimbo.deviceToken"))));
  EXPECT_EQ(load().authToken(), kAuthToken);
  EXPECT_EQ(load().deviceToken(), kDeviceToken);
}

TEST_F(SessionStoreTest, ProtectedTokensThatCannotBeOpenedCountAsMissing) {
  save(fullSession(QStringLiteral("device_1")));
  // Another key, as after the key was lost.
  const AppSession withOtherKey = test::run(
      SessionStore(prefs_.path(), protector(prefs_.dir() + QStringLiteral("/other.key"))).load());
  // A token that cannot be opened is no error: the load succeeds, and the fields that do not
  // depend on the key, such as the e-mail, are still read.
  EXPECT_FALSE(withOtherKey.authToken());
  EXPECT_FALSE(withOtherKey.deviceToken());
  EXPECT_EQ(withOtherKey.userEmail(), fullSession(QString()).userEmail());

  // A damaged value with the right key.
  QString damaged = rawText(QStringLiteral("nimbo.authToken"));
  // An A becomes B and other characters become A, so the value changes whatever stood there.
  // AES-GCM authenticates its data, and the changed token is refused.
  damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == u'A' ? u'B' : u'A';
  write(QStringLiteral("nimbo.authToken"), damaged);
  const AppSession session = load();
  EXPECT_FALSE(session.authToken());
  // The tokens are opened one by one, so damage to one does not cost the other.
  EXPECT_EQ(session.deviceToken(), kDeviceToken);
}

TEST_F(SessionStoreTest, EmptyOrNoOptionalTextRemovesItsKey) {
  // Stores the full session first, so that there are keys to remove.
  save(fullSession(QStringLiteral("device_1")));
  // Covers the ways to have no text: a null text, an empty one and no value. They end the same,
  // with the key gone, and load as no value instead of an empty text.
  AppSession::Fields fields = fullSession(QStringLiteral("device_1")).fields();
  fields.authToken = QString();
  fields.userEmail = QString();
  fields.deviceToken.reset();
  fields.deviceRecordId = QStringLiteral("");
  fields.selectedNodeTag.reset();
  save(AppSession(fields));

  const auto settings = prefs_.open();
  for (const char* key : {"nimbo.authToken", "nimbo.userEmail", "nimbo.deviceToken",
                          "nimbo.deviceRecordId", "nimbo.selectedNodeTag"}) {
    EXPECT_FALSE(settings->contains(QString::fromLatin1(key))) << key;
  }
  const AppSession session = load();
  EXPECT_FALSE(session.authToken());
  EXPECT_FALSE(session.userEmail());
  EXPECT_FALSE(session.deviceRecordId());
}

struct BaseUrlCase {
  const char* stored;  // nullptr: nothing stored
  const char* loaded;  // nullptr: the default base URL
  // True when load() itself must replace the stored text; otherwise that text stays until the next
  // save.
  bool writtenBack;
};

// Streaming a null pointer as text is undefined, so the case without a stored value needs a word
// of its own.
void PrintTo(const BaseUrlCase& c, std::ostream* out) { *out << (c.stored ? c.stored : "(none)"); }

class StoredBaseUrlTest : public SessionStoreTest,
                          public testing::WithParamInterface<BaseUrlCase> {};

TEST_P(StoredBaseUrlTest, LoadsForUseAndReplacesOnlyBlankOrRetiredAddresses) {
  const BaseUrlCase& c = GetParam();
  const QString key = QStringLiteral("nimbo.baseUrl");
  if (c.stored) write(key, QString::fromUtf8(c.stored));
  const QString expected = c.loaded ? QString::fromUtf8(c.loaded) : defaultUrl();

  const AppSession session = load();
  EXPECT_EQ(session.baseUrl(), expected);
  if (!c.stored) {
    // Using the default does not store it: the key stays absent until a save.
    EXPECT_FALSE(prefs_.open()->contains(key));
  } else {
    EXPECT_EQ(rawText(key), c.writtenBack ? expected : QString::fromUtf8(c.stored));
  }
  // The next save writes the URL in its normal form.
  save(session);
  EXPECT_EQ(rawText(key), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, StoredBaseUrlTest,
    testing::Values(BaseUrlCase{nullptr, nullptr, false},
                    BaseUrlCase{"https://x.example/", "https://x.example", false},
                    BaseUrlCase{"  https://x.example//  ", "https://x.example", false},
                    BaseUrlCase{"https://x.example", "https://x.example", false},
                    BaseUrlCase{"", nullptr, true}, BaseUrlCase{"   ", nullptr, true},
                    BaseUrlCase{"http://203.0.113.10:8080/api", nullptr, true},
                    BaseUrlCase{"https://203.0.113.11/", nullptr, true}));

struct StoredTextCase {
  const char* key;
  const char* stored;
  const char* loadedValue;
};

// Keys other than the three named here end at the locale, so a case for a further key needs its
// own branch.
QString loadedValue(const AppSession& session, const QString& key) {
  if (key == QLatin1String("nimbo.nodeSelectionMode")) return value(session.nodeSelectionMode());
  if (key == QLatin1String("nimbo.routingMode")) return value(session.routingMode());
  if (key == QLatin1String("nimbo.connectionMode")) return value(session.connectionMode());
  return value(session.locale());
}

class StoredEnumTextTest : public SessionStoreTest,
                           public testing::WithParamInterface<StoredTextCase> {};

TEST_P(StoredEnumTextTest, UnknownTextsFallBack) {
  const QString key = QString::fromLatin1(GetParam().key);
  write(key, QString::fromUtf8(GetParam().stored));
  EXPECT_EQ(loadedValue(load(), key), QString::fromLatin1(GetParam().loadedValue));
}

// Labels are not stored texts: "全局" is what the global mode shows on screen, and it reads as rule.
// "Manual" fails because of its capital letter, and "en" because the full tag is required.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoredEnumTextTest,
    testing::Values(StoredTextCase{"nimbo.nodeSelectionMode", "manual", "manual"},
                    StoredTextCase{"nimbo.nodeSelectionMode", "Manual", "smart"},
                    StoredTextCase{"nimbo.routingMode", "global", "global"},
                    StoredTextCase{"nimbo.routingMode", "全局", "rule"},
                    StoredTextCase{"nimbo.connectionMode", "native_tunnel", "native_tunnel"},
                    StoredTextCase{"nimbo.connectionMode", "tun", "local_proxy"},
                    StoredTextCase{"nimbo.locale", "en-US", "en-US"},
                    StoredTextCase{"nimbo.locale", "en", "zh-CN"},
                    StoredTextCase{"nimbo.locale", "", "zh-CN"}));

TEST_F(SessionStoreTest, CorruptCustomRulesLoadAsNoneAndStayUntilTheNextSave) {
  const QString key = QStringLiteral("nimbo.customRules");
  write(key, QStringLiteral("[{\"value\":\"a.example\","));
  // Reading must not repair the file. The broken text stays on disk as long as nothing is saved.
  const AppSession session = load();
  EXPECT_TRUE(session.customRules().isEmpty());
  EXPECT_EQ(rawText(key), QStringLiteral("[{\"value\":\"a.example\","));
  save(session);
  EXPECT_EQ(rawText(key), QStringLiteral("[]"));
}

TEST_F(SessionStoreTest, AFailedProtectionWritesNothing) {
  save(fullSession(QStringLiteral("device_1")));
  // Taken after a good save, so there is content that a partial write would change.
  const QByteArray before = fileBytes(prefs_.path());

  // The key folder cannot be made: a plain file is in its way.
  QFile blocker(prefs_.dir() + QStringLiteral("/blocker"));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  // The preferences path is the working one, so the protection of the tokens is the step that
  // fails.
  const SessionStore broken(prefs_.path(),
                            protector(prefs_.dir() + QStringLiteral("/blocker/keys/token.key")));
  // The node tag differs from the stored one, so a save that wrote its plain fields before
  // protecting the tokens would leave "jp-9" in the file. Protection must therefore come before
  // the first write.
  AppSession changed =
      fullSession(QStringLiteral("device_1")).copyWith({.selectedNodeTag = QStringLiteral("jp-9")});
  expectFailure<TokenProtectionError>(broken.save(changed));
  EXPECT_EQ(fileBytes(prefs_.path()), before);
}

TEST_F(SessionStoreTest, AnUnwritablePreferencesFileIsReported) {
  // A folder where the file should be: no write can succeed, not even as root.
  ASSERT_TRUE(QDir(prefs_.dir()).mkdir(QStringLiteral("taken.ini")));
  // Making a store on an unusable path must not throw; the error comes from the first save or
  // load.
  const SessionStore blocked(prefs_.dir() + QStringLiteral("/taken.ini"), protector(keyFile()));
  expectFailure<PreferencesError>(blocked.save(fullSession(QStringLiteral("device_1"))));
  // The device id must be stored on first load.
  expectFailure<PreferencesError>(blocked.load());
}

}  // namespace
}  // namespace nimbo
