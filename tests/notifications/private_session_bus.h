// A D-Bus session bus of the test's own: a dbus-daemon child process listening on a socket in
// a temporary folder, stopped with the object. Nothing on it can be started by activation, so
// only what the test puts on the bus is there.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <chrono>
#include <functional>

namespace nimbo::test {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

  // The bus address; empty when the daemon did not start, and error() says why.
  const QString& address() const { return address_; }
  const QString& error() const { return error_; }

  // A new connection of this process to the bus; closed before the bus stops.
  QDBusConnection connect();

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QString address_;
  QString error_;
  QStringList connectionNames_;
};

// Runs the event loop until done() holds or the time is up; returns done().
bool waitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10));

}  // namespace nimbo::test
