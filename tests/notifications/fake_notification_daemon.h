// Plays the desktop's notification daemon on a test bus: owns org.freedesktop.Notifications,
// answers the calls a client makes and records every notification it is asked to show. The
// real daemons of this platform need a graphical session, which the tests do not have.
#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

namespace nimbo::test {

struct ReceivedNotification {
  QString appName;
  uint replacesId = 0;
  QString appIcon;
  QString summary;
  QString body;
  QStringList actions;
  QVariantMap hints;
  int expireTimeout = 0;
};

class FakeNotificationDaemon : public QObject, protected QDBusContext {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

 public:
  explicit FakeNotificationDaemon(QDBusConnection connection,
                                  QStringList capabilities = {QStringLiteral("body")});
  ~FakeNotificationDaemon() override;

  // Takes the daemon's name on the bus; false when that fails.
  bool start();
  // Gives the name up again: the bus then has no notification daemon.
  void stop();

  const QList<ReceivedNotification>& received() const { return received_; }
  QStringList summaries() const;

  // Answers every Notify with an error.
  void setFailNotify(bool fail) { failNotify_ = fail; }
  // Keeps the answers to Notify back until releaseReplies(), so a test can act while a
  // client waits for one.
  void setHoldReplies(bool hold) { holdReplies_ = hold; }
  qsizetype heldReplies() const { return held_.size(); }
  void releaseReplies();

 public Q_SLOTS:
  QStringList GetCapabilities();
  uint Notify(const QString& appName, uint replacesId, const QString& appIcon,
              const QString& summary, const QString& body, const QStringList& actions,
              const QVariantMap& hints, int expireTimeout);
  void CloseNotification(uint id);
  QString GetServerInformation(QString& vendor, QString& version, QString& specVersion);

 private:
  QDBusConnection connection_;
  QStringList capabilities_;
  QList<ReceivedNotification> received_;
  QList<QDBusMessage> held_;
  bool failNotify_ = false;
  bool holdReplies_ = false;
  bool registered_ = false;
};

}  // namespace nimbo::test
