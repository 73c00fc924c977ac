// The desktop's own notification facility, behind one small interface so that the notification
// service does not care whether a freedesktop daemon or the Windows tray shows the message.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>
#include <stdexcept>

namespace nimbo {

// How the client introduces itself to the desktop's notification facility.
inline const QString kNotificationAppName = QStringLiteral("Nimbo Client");
// Windows groups notifications by the process's application user model id; the runner sets
// this one before the tray icon exists so that the tray's messages carry it.
inline const QString kNotificationAppUserModelId = QStringLiteral("Nimbo.Client");

// The facility refused or could not take a notification. what() is the facility's own text.
class DesktopNotifierError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class DesktopNotifier {
 public:
  virtual ~DesktopNotifier() = default;

  // Connects to the facility. False when it is not there or not usable; never throws, so a
  // caller can simply try again later.
  virtual QCoro::Task<bool> initialize() = 0;
  // Shows one notification; title and body are plain text. Throws DesktopNotifierError when
  // the facility does not take it.
  virtual QCoro::Task<> show(QString title, QString body) = 0;
};

// The facility of this platform: the freedesktop notification daemon on the session bus on
// Linux, the tray icon's messages on Windows.
std::shared_ptr<DesktopNotifier> createDesktopNotifier();

}  // namespace nimbo
