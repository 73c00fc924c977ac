// A whole session with every logging category switched on, and a search for the user's password
// and every token the service handed out in everything the programs left behind: what `nimbo`
// and the desktop client printed, the preferences file, the configuration the core ran, and
// every file in the home, configuration, cache, runtime and temporary folders they were given.
// Each credential is looked for in clear and in the encodings that would carry it unnoticed
// (percent and form encoding, JSON and debug escapes, base64 at any offset, upper-case hex).
#include <gtest/gtest.h>
#include <signal.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QUrl>

#include "cli_harness.h"
#include "support/testbed_service.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Spaces, quotes, a slash, a backslash and a non-ASCII letter make every encoding below differ
// from the clear text; the marker is found even in an encoding nobody thought of.
const QString kMarker = u"Nimbo7leak4check"_s;
const QString kPassword = u"p\u00e4ss \"%1\" /\\ +&="_s.arg(kMarker);
const QString kEmail = u"secrets@example.com"_s;

struct Needle {
  QString form;
  QByteArray bytes;
};

QByteArray jsonEscaped(const QString& text, bool asciiOnly) {
  const std::string dumped =
      Json(text.toStdString()).dump(-1, ' ', asciiOnly, Json::error_handler_t::strict);
  return QByteArray::fromStdString(dumped.substr(1, dumped.size() - 2));
}

// The base64 characters that stand for `secret` wherever it starts in an encoded stream: for
// each of the three offsets, the characters that also depend on neighbouring bytes are cut off.
QList<Needle> base64Forms(const QByteArray& secret) {
  QList<Needle> forms;
  for (const auto& [name, option] : {std::pair{"base64", QByteArray::Base64Encoding},
                                     std::pair{"base64url", QByteArray::Base64UrlEncoding}}) {
    for (int offset = 0; offset < 3; ++offset) {
      const QByteArray shifted = QByteArray(offset, '\0') + secret;
      const QByteArray encoded = shifted.toBase64(option | QByteArray::OmitTrailingEquals);
      const qsizetype head = offset == 0 ? 0 : 4;
      const qsizetype tail = shifted.size() % 3 == 0 ? 0 : shifted.size() % 3 + 1;
      forms.append({u"%1 at offset %2"_s.arg(QLatin1String(name)).arg(offset),
                    encoded.mid(head, encoded.size() - head - tail)});
    }
  }
  return forms;
}

QList<Needle> encodedForms(const QString& secret) {
  const QByteArray utf8 = secret.toUtf8();
  QList<Needle> forms{{u"clear"_s, utf8},
                      {u"percent-encoded"_s, QUrl::toPercentEncoding(secret)},
                      {u"form-encoded"_s, QUrl::toPercentEncoding(secret, " ").replace(' ', '+')},
                      {u"JSON-escaped"_s, jsonEscaped(secret, false)},
                      {u"JSON-escaped as ASCII"_s, jsonEscaped(secret, true)},
                      {u"upper case"_s, utf8.toUpper()}};
  forms += base64Forms(utf8);
  return forms;
}

class SecretsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed.running());
    if (qEnvironmentVariableIsEmpty("NIMBO_STANDIN_CORE")) GTEST_SKIP() << "no stand-in core";
    // Every folder a program might write to lies in the test's home.
    const QDir home(cli.home());
    for (const char* folder : {"data", "state", "runtime"})
      home.mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(home.filePath(u"runtime"_s),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    cli.setEnv(u"HOME"_s, cli.home());
    cli.setEnv(u"XDG_DATA_HOME"_s, home.filePath(u"data"_s));
    cli.setEnv(u"XDG_STATE_HOME"_s, home.filePath(u"state"_s));
    cli.setEnv(u"XDG_RUNTIME_DIR"_s, home.filePath(u"runtime"_s));
    cli.setEnv(u"QT_LOGGING_RULES"_s, u"*.debug=true"_s);
    const auto created = testbed.control(
        u"/testbed/accounts"_s,
        Json{{"email", kEmail.toStdString()}, {"password", kPassword.toStdString()}});
    ASSERT_EQ(created.status, 200) << created.body.dump();
    // The service's own sign-in for the test's account: a credential all the same.
    noteSecret(u"control token"_s, created.body.value("token", std::string()));
  }

  void TearDown() override {
    if (connect_ && connect_->state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(connect_->processId()), SIGTERM);
      connect_->waitForFinished(30000);
    }
  }

  void noteSecret(const QString& kind, const std::string& value) {
    if (value.empty()) return;
    const QString secret = QString::fromStdString(value);
    if (!secrets.contains(secret)) secrets.insert(secret, kind);
  }

  // Every credential the service holds for the account right now. Rolled tokens leave its
  // records, so this is asked after each step.
  void noteServiceSecrets() {
    const Json state = testbed.call("GET", u"/testbed/state"_s).body;
    for (const Json& account : state.value("accounts", Json::array())) {
      if (account.value("email", "") != kEmail.toStdString()) continue;
      for (const Json& token : account.value("tokens", Json::array())) {
        if (token.is_string()) noteSecret(u"auth token"_s, token.get<std::string>());
      }
      for (const Json& device : account.value("devices", Json::array())) {
        const Json token = device.value("token", Json());
        if (token.is_string()) noteSecret(u"device token"_s, token.get<std::string>());
      }
    }
  }

  CliResult nimbo(const QStringList& arguments, const QByteArray& input = {}) {
    CliResult result = cli.run(arguments, input);
    const QString command = u"nimbo "_s + arguments.join(u' ');
    outputs.append({command + u" (stdout)"_s, result.out.toUtf8()});
    outputs.append({command + u" (stderr)"_s, result.err.toUtf8()});
    noteServiceSecrets();
    return result;
  }

  // Every file below the test's home as it is now, under `label`.
  void keepFiles(const QString& label) {
    QDirIterator files(cli.home(), QDir::Files | QDir::Hidden | QDir::System,
                       QDirIterator::Subdirectories);
    while (files.hasNext()) {
      const QString path = files.next();
      QFile file(path);
      if (!file.open(QIODevice::ReadOnly)) continue;  // a socket, or gone already
      outputs.append({label + u": "_s + QDir(cli.home()).relativeFilePath(path), file.readAll()});
    }
  }

  QStringList leaks() const {
    QStringList found;
    for (auto secret = secrets.constBegin(); secret != secrets.constEnd(); ++secret) {
      QList<Needle> needles = encodedForms(secret.key());
      if (secret.value() == u"password"_s) needles.append({u"its marker"_s, kMarker.toUtf8()});
      for (const auto& [source, bytes] : outputs) {
        for (const Needle& needle : needles) {
          if (!needle.bytes.isEmpty() && bytes.contains(needle.bytes)) {
            found << u"%1 (%2) in %3"_s.arg(secret.value(), needle.form, source);
          }
        }
      }
    }
    return found;
  }

  // The desktop client on the same preferences: it restores the session, loads the account,
  // downloads and measures the nodes, and is ended the way a session ends it.
  void runDesktopClient() {
    const QString program = qEnvironmentVariable("NIMBO_CLIENT_PROGRAM");
    ASSERT_FALSE(program.isEmpty()) << "NIMBO_CLIENT_PROGRAM is not set";
    QProcessEnvironment environment = cli.environment();
    environment.insert(u"NIMBO_PREFERENCES_PATH"_s, cli.preferencesPath());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"QT_QUICK_BACKEND"_s, u"software"_s);
    QProcess client;
    client.setProcessEnvironment(environment);
    client.setWorkingDirectory(cli.home());
    // The node display data are the last request of the account load; failing it also runs the
    // client's error path, which logs what went wrong.
    const auto fault =
        testbed.control(u"/testbed/faults"_s, Json{{"method", "GET"},
                                                   {"path", "/v1/config/node-meta"},
                                                   {"status", 503},
                                                   {"body", R"({"error":"maintenance"})"}});
    ASSERT_EQ(fault.status, 200) << fault.body.dump();
    client.start(program, {});
    ASSERT_TRUE(client.waitForStarted(10000)) << client.errorString().toStdString();
    EXPECT_TRUE(testbed.faultsUsedUp(60000))
        << "the desktop client never finished loading the account";
    client.waitForFinished(2000);  // the node probe that follows
    ::kill(static_cast<pid_t>(client.processId()), SIGTERM);
    EXPECT_TRUE(client.waitForFinished(30000)) << "the desktop client did not end";
    outputs.append({u"nimbo_client (stdout)"_s, client.readAllStandardOutput()});
    outputs.append({u"nimbo_client (stderr)"_s, client.readAllStandardError()});
    noteServiceSecrets();
  }

  TestbedService testbed;
  CliHarness cli;
  // Credential → what it is.
  QHash<QString, QString> secrets{{kPassword, u"password"_s}};
  // Where it came from → what it holds.
  QList<std::pair<QString, QByteArray>> outputs;
  std::unique_ptr<QProcess> connect_;
};

TEST_F(SecretsTest, NoCredentialLeavesTheSessionInClearOrEncoded) {
  const CliResult login = nimbo(
      {u"login"_s, u"--email"_s, kEmail, u"--password-stdin"_s, u"--base-url"_s, testbed.baseUrl()},
      kPassword.toUtf8() + "\n");
  ASSERT_EQ(login.exitCode, 0) << login;
  ASSERT_EQ(nimbo({u"status"_s, u"--json"_s}).exitCode, 0);

  // A poll that brings a new sign-in token, which replaces the stored one.
  ASSERT_EQ(testbed.control(u"/testbed/roll-token"_s, Json{{"email", kEmail.toStdString()}}).status,
            200);
  const CliResult refreshed = nimbo({u"refresh"_s});
  ASSERT_EQ(refreshed.exitCode, 0) << refreshed;
  ASSERT_EQ(nimbo({u"nodes"_s, u"--json"_s}).exitCode, 0);
  ASSERT_EQ(nimbo({u"config"_s}).exitCode, 0);

  runDesktopClient();

  connect_ = cli.start({u"connect"_s, u"--json"_s});
  const auto connectedLine = [](const QByteArray& line) {
    const Json event = Json::parse(line.toStdString(), nullptr, false);
    return event.is_object() && event.value("event", "") == "connection" &&
           event["connection"].value("status", "") == "connected";
  };
  QByteArray connectOut;
  bool connected = false;
  while (!connected && connect_->state() == QProcess::Running) {
    connect_->waitForReadyRead(200);
    while (connect_->canReadLine()) {
      const QByteArray line = connect_->readLine();
      connectOut += line;
      connected = connected || connectedLine(line.trimmed());
    }
  }
  EXPECT_TRUE(connected) << connectOut.toStdString()
                         << connect_->readAllStandardError().toStdString();
  // The configuration the core runs lives in the temporary folder only while it runs.
  keepFiles(u"while connected"_s);
  const QStringList written = QDir(cli.tempDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
  EXPECT_EQ(written.size(), 1) << "the core's configuration folder: "
                               << written.join(u' ').toStdString();
  ::kill(static_cast<pid_t>(connect_->processId()), SIGINT);
  EXPECT_TRUE(connect_->waitForFinished(30000));
  outputs.append({u"nimbo connect (stdout)"_s, connectOut + connect_->readAllStandardOutput()});
  outputs.append({u"nimbo connect (stderr)"_s, connect_->readAllStandardError()});
  noteServiceSecrets();

  ASSERT_EQ(nimbo({u"diagnose"_s}).exitCode, 0);
  // What is stored for the session between runs, before signing out removes it.
  QSettings stored(cli.preferencesPath(), QSettings::IniFormat);
  for (const char* key : {"nimbo.authToken", "nimbo.deviceToken"}) {
    const QString value = stored.value(QLatin1String(key)).toString();
    EXPECT_FALSE(value.isEmpty()) << key << " is stored, protected";
    EXPECT_FALSE(secrets.contains(value)) << key << " is stored in clear";
  }
  keepFiles(u"signed in"_s);
  ASSERT_EQ(nimbo({u"logout"_s}).exitCode, 0);
  keepFiles(u"signed out"_s);

  // The test knows what it looks for: the password, the first and the rolled sign-in tokens
  // and the device's token.
  const QList<QString> kinds = secrets.values();
  EXPECT_GE(kinds.count(u"auth token"_s), 2) << "the rolled token was seen";
  EXPECT_GE(kinds.count(u"device token"_s), 1);
  const QStringList found = leaks();
  EXPECT_TRUE(found.isEmpty()) << found.join(u'\n').toStdString();
}

}  // namespace
}  // namespace nimbo::test
