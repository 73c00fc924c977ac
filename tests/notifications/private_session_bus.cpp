/*
 * Runs a private dbus-daemon for tests and lends out connections to it. The constructor writes a
 * configuration into the temporary folder, starts the daemon on it and reads the bus address from
 * the daemon's standard output; a step that fails leaves its reason in error_ and ends the setup.
 * connect() needs that address and notes each connection name, so that the destructor can close
 * them all before it stops the daemon. waitUntil() stands apart and keeps events flowing while a
 * test waits for a condition.
 */
#include "private_session_bus.h"

#include <QEventLoop>
#include <QFile>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>

namespace nimbo::test {
namespace {

// A session bus that listens in our own folder, lets every connection own names and talk to
// every other, and has no service folders to start programs from.
QByteArray busConfiguration(const QString& socketDir) {
  return QStringLiteral(
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:dir=%1</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n")
      .arg(socketDir)
      .toUtf8();
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  const QString program = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
  if (program.isEmpty()) {
    error_ = QStringLiteral("dbus-daemon is not installed (Debian package dbus-daemon)");
    return;
  }
  if (!dir_.isValid()) {
    error_ = QStringLiteral("no temporary folder: ") + dir_.errorString();
    return;
  }
  const QString configPath = dir_.filePath(QStringLiteral("bus.conf"));
  QFile config(configPath);
  if (!config.open(QIODevice::WriteOnly) || config.write(busConfiguration(dir_.path())) < 0) {
    error_ = QStringLiteral("cannot write ") + configPath;
    return;
  }
  // Closing flushes QFile's buffer; the daemon, started next, could otherwise read an incomplete
  // configuration.
  config.close();

  daemon_.setProgram(program);
  // The address goes to descriptor 1, which is read below. Without --nofork the daemon could
  // detach, and daemon_ would no longer control the process that serves the bus.
  daemon_.setArguments({QStringLiteral("--config-file=") + configPath,
                        QStringLiteral("--print-address=1"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile")});
  daemon_.setProcessChannelMode(QProcess::SeparateChannels);
  daemon_.start();
  if (!daemon_.waitForStarted(5000)) {
    error_ = QStringLiteral("dbus-daemon did not start: ") + daemon_.errorString();
    return;
  }
  // Output may arrive in pieces, so this waits for a whole line. The 5 seconds apply to each wait,
  // not to the loop; a timeout or the daemon's exit ends it.
  while (!daemon_.canReadLine()) {
    if (!daemon_.waitForReadyRead(5000)) break;
  }
  address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  if (address_.isEmpty()) {
    error_ = QStringLiteral("dbus-daemon printed no address: ") +
             QString::fromUtf8(daemon_.readAllStandardError());
  }
}

PrivateSessionBus::~PrivateSessionBus() {
  for (const QString& name : connectionNames_) QDBusConnection::disconnectFromBus(name);
  if (daemon_.state() != QProcess::NotRunning) {
    daemon_.terminate();
    if (!daemon_.waitForFinished(5000)) {
      // A daemon that ignores the polite request for 5 seconds is killed, and the second wait
      // collects it.
      daemon_.kill();
      daemon_.waitForFinished(5000);
    }
  }
}

QDBusConnection PrivateSessionBus::connect() {
  // connectToBus() returns the existing connection when a name is already in use, so a fresh UUID
  // gives each caller a connection of its own.
  const QString name =
      QStringLiteral("nimbo-test-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
  connectionNames_.append(name);
  return QDBusConnection::connectToBus(address_, name);
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  if (done()) return true;
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (done()) loop.quit();
  });
  check.start(10);
  QTimer::singleShot(timeout, &loop, &QEventLoop::quit);
  loop.exec();
  // Asks once more, so a condition that came true between the last 10 ms check and the timeout
  // still counts.
  return done();
}

}  // namespace nimbo::test
