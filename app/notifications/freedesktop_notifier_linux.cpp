/*
 * Sends notifications as asynchronous D-Bus calls, so the calling thread stays free while the
 * daemon answers. initialize() has to come first: it stores whether the daemon reads bodies as
 * markup, and show() relies on that to decide on escaping. Both treat anything but a proper reply
 * as failure, but initialize() logs it and returns false where show() throws.
 */
#include "notifications/freedesktop_notifier.h"

#include <QCoroDBusPendingCall>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QLoggingCategory>
#include <QStringList>
#include <QVariantMap>
#include <utility>

namespace nimbo {
namespace {

Q_LOGGING_CATEGORY(lcFreedesktop, "nimbo.notifications")

const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kInterface = QStringLiteral("org.freedesktop.Notifications");

QDBusMessage methodCall(const QString& method) {
  return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}

QString errorText(const QDBusMessage& reply) {
  return reply.errorName() + QStringLiteral(": ") + reply.errorMessage();
}

}  // namespace

FreedesktopNotifier::FreedesktopNotifier() = default;

FreedesktopNotifier::FreedesktopNotifier(QDBusConnection connection)
    : connection_(std::move(connection)) {}

QDBusConnection FreedesktopNotifier::connection() const {
  return connection_ ? *connection_ : QDBusConnection::sessionBus();
}

QCoro::Task<bool> FreedesktopNotifier::initialize() {
  const QDBusConnection bus = connection();
  // sessionBus() hands back an object even when connecting failed, so the state has to be tested.
  if (!bus.isConnected()) {
    qCInfo(lcFreedesktop) << "No session bus; desktop notifications are off:"
                          << bus.lastError().message();
    co_return false;
  }
  const QDBusPendingCall call =
      bus.asyncCall(methodCall(QStringLiteral("GetCapabilities")), int(kCallTimeout.count()));
  const QDBusMessage reply = co_await call;
  if (reply.type() != QDBusMessage::ReplyMessage) {
    qCInfo(lcFreedesktop) << "No notification daemon on the session bus; desktop notifications"
                             " are off:"
                          << errorText(reply);
    co_return false;
  }
  // constFirst() must not run on an empty list; a reply without arguments still counts as a
  // daemon, one without markup.
  const QStringList capabilities =
      reply.arguments().isEmpty() ? QStringList() : reply.arguments().constFirst().toStringList();
  // With "body-markup" in the list, show() sends the body "a<b" as "a&lt;b"; without it the text
  // goes out unchanged.
  bodyIsMarkup_ = capabilities.contains(QStringLiteral("body-markup"));
  co_return true;
}

QCoro::Task<> FreedesktopNotifier::show(QString title, QString body) {
  // A daemon that reads markup would take "<" and "&" in the service's text as tags and
  // entities, and drop or garble the message.
  const QString shownBody = bodyIsMarkup_ ? body.toHtmlEscaped() : body;
  QDBusMessage message = methodCall(QStringLiteral("Notify"));
  // replaces_id stays 0: the daemon numbers notifications across all programs, so any other
  // number could replace somebody else's notification.
  message << kNotificationAppName << uint(0) << kIconName << title << shownBody << QStringList()
          << QVariantMap() << int(kExpireTimeout);
  const QDBusPendingCall call = connection().asyncCall(message, int(kCallTimeout.count()));
  const QDBusMessage reply = co_await call;
  // A call that times out also ends in an error message, so this one test covers both refusal and
  // silence.
  if (reply.type() != QDBusMessage::ReplyMessage) {
    throw DesktopNotifierError(errorText(reply).toStdString());
  }
}

}  // namespace nimbo
