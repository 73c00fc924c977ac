/*
 * Exports a QObject's slots on a bus connection, so that a client on the same bus finds a
 * notification service there. start() puts the object on its path before claiming the name, and
 * stop() undoes both. Notify records its arguments first, then refuses the call, parks the reply
 * in held_ or answers at once; parked replies leave through releaseReplies().
 */
#include "fake_notification_daemon.h"

#include <QDBusError>
#include <utility>

namespace nimbo::test {
namespace {

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");

}  // namespace

FakeNotificationDaemon::FakeNotificationDaemon(QDBusConnection connection, QStringList capabilities)
    : connection_(std::move(connection)), capabilities_(std::move(capabilities)) {}

FakeNotificationDaemon::~FakeNotificationDaemon() { stop(); }

bool FakeNotificationDaemon::start() {
  if (!connection_.isConnected()) return false;
  // Stays true when only the name claim failed, so a repeated start() does not register the path
  // again, which Qt refuses while an object sits there.
  if (!registered_) {
    registered_ = connection_.registerObject(kPath, this, QDBusConnection::ExportAllSlots);
    if (!registered_) return false;
  }
  return connection_.registerService(kService);
}

void FakeNotificationDaemon::stop() {
  if (!connection_.isConnected()) return;
  connection_.unregisterService(kService);
  if (registered_) connection_.unregisterObject(kPath);
  registered_ = false;
}

QStringList FakeNotificationDaemon::summaries() const {
  QStringList result;
  for (const ReceivedNotification& notification : received_) result.append(notification.summary);
  return result;
}

void FakeNotificationDaemon::releaseReplies() {
  const QList<QDBusMessage> held = std::exchange(held_, {});
  for (const QDBusMessage& reply : held) connection_.send(reply);
}

QStringList FakeNotificationDaemon::GetCapabilities() { return capabilities_; }

uint FakeNotificationDaemon::Notify(const QString& appName, uint replacesId, const QString& appIcon,
                                    const QString& summary, const QString& body,
                                    const QStringList& actions, const QVariantMap& hints,
                                    int expireTimeout) {
  received_.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
  // Refused calls are recorded and counted too: the first call gets id 1, the second 2.
  const uint id = uint(received_.size());
  if (failNotify_) {
    sendErrorReply(QDBusError::Failed, QStringLiteral("refused by the test"));
    // Ignored by the caller, as QtDBus sends no second reply after sendErrorReply().
    return 0;
  }
  if (holdReplies_) {
    // Without this QtDBus would answer as soon as the slot returns.
    setDelayedReply(true);
    held_.append(message().createReply(QVariant::fromValue(id)));
  }
  return id;
}

void FakeNotificationDaemon::CloseNotification(uint) {}

QString FakeNotificationDaemon::GetServerInformation(QString& vendor, QString& version,
                                                     QString& specVersion) {
  vendor = QStringLiteral("nimbo tests");
  version = QStringLiteral("1");
  specVersion = QStringLiteral("1.2");
  return QStringLiteral("fake-notification-daemon");
}

}  // namespace nimbo::test
