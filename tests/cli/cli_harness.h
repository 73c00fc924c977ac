// Runs the real `nimbo` program as a child process, the way a script would, with its own
// preferences file, temporary folder and desktop settings folder, so that nothing of this
// machine's own configuration is read or written.
#pragma once

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include "json/json.h"
#include "support/qt_printers.h"

namespace nimbo::test {

struct CliResult {
  int exitCode = -1;
  QString out;
  QString err;

  Json json() const {
    try {
      return Json::parse(out.toStdString());
    } catch (const std::exception& error) {
      ADD_FAILURE() << "not JSON (" << error.what() << "): " << out.toStdString();
      return nullptr;
    }
  }
};

inline std::ostream& operator<<(std::ostream& os, const CliResult& result) {
  return os << "exit " << result.exitCode << "\nstdout: " << result.out.toStdString()
            << "\nstderr: " << result.err.toStdString();
}

class CliHarness {
 public:
  CliHarness() {
    EXPECT_TRUE(home_.isValid());
    for (const char* folder : {"prefs", "tmp", "config", "cache", "tunnel"}) {
      QDir(home_.path()).mkpath(folder);
    }
  }

  // The folder that holds everything below; a test may point HOME and the XDG folders into it.
  QString home() const { return home_.path(); }
  QString preferencesPath() const { return home_.filePath(QStringLiteral("prefs/nimbo.ini")); }
  QString tempDir() const { return home_.filePath(QStringLiteral("tmp")); }
  QString configHome() const { return home_.filePath(QStringLiteral("config")); }
  // Where the TUN configuration is handed over (the user's cache folder).
  QString cacheHome() const { return home_.filePath(QStringLiteral("cache")); }

  // What every run sees: the temporary files, the stand-in core, no session bus (so the token
  // key never reaches a keyring of this machine), a tunnel service endpoint of its own, and a
  // desktop whose proxy switch is unknown unless a test picks one.
  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("NIMBO_PREFERENCES"), preferencesPath());
    env.insert(QStringLiteral("TMPDIR"), tempDir());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), configHome());
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cacheHome());
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    env.insert(QStringLiteral("NIMBO_TUNNEL_SOCKET"),
               home_.filePath(QStringLiteral("tunnel/tunnel.sock")));
    env.insert(QStringLiteral("NIMBO_TUNNEL_DATA_DIR"), home_.filePath(QStringLiteral("tunnel")));
    env.insert(QStringLiteral("XDG_CURRENT_DESKTOP"), QStringLiteral("NimboTestDesktop"));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
               QStringLiteral("unix:path=") + home_.filePath(QStringLiteral("no-bus")));
    env.remove(QStringLiteral("SING_BOX_PATH"));
    env.remove(QStringLiteral("NIMBO_PREFERENCES_PATH"));
    env.remove(QStringLiteral("NIMBO_CORE_PATH"));
    env.remove(QStringLiteral("QT_LOGGING_RULES"));
    const QString core = qEnvironmentVariable("NIMBO_STANDIN_CORE");
    if (!core.isEmpty()) env.insert(QStringLiteral("SING_BOX_PATH"), core);
    for (auto it = extra_.constBegin(); it != extra_.constEnd(); ++it) {
      env.insert(it.key(), it.value());
    }
    return env;
  }

  void setEnv(const QString& name, const QString& value) { extra_.insert(name, value); }
  // Runs this copy of nimbo instead of the built one (an installation's own, for example).
  void setProgram(const QString& program) { program_ = program; }

  // Starts nimbo with arguments; the caller owns the process.
  std::unique_ptr<QProcess> start(const QStringList& arguments) const {
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(environment());
    process->setWorkingDirectory(home_.path());
    process->start(program_, arguments);
    EXPECT_TRUE(process->waitForStarted(10000)) << process->errorString().toStdString();
    return process;
  }

  CliResult run(const QStringList& arguments, const QByteArray& input = {},
                int timeoutMs = 90000) const {
    std::unique_ptr<QProcess> process = start(arguments);
    if (!input.isEmpty()) process->write(input);
    process->closeWriteChannel();
    if (!process->waitForFinished(timeoutMs)) {
      ADD_FAILURE() << "nimbo " << arguments.join(u' ').toStdString() << " did not finish";
      process->kill();
      process->waitForFinished();
    }
    CliResult result;
    result.exitCode =
        process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -process->exitCode();
    result.out = QString::fromUtf8(process->readAllStandardOutput());
    result.err = QString::fromUtf8(process->readAllStandardError());
    return result;
  }

 private:
  QTemporaryDir home_;
  QHash<QString, QString> extra_;
  QString program_ = qEnvironmentVariable("NIMBO_CLI_PROGRAM");
};

}  // namespace nimbo::test
