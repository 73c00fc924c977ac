// Desktop notifications shown as messages of the client's tray icon (the Windows facility).
// The tray icon lives in the desktop shell, above this library; the shell hands it in through
// TrayMessageSink so that this library needs no widgets.
#pragma once

#include <QString>
#include <memory>

#include "notifications/desktop_notifier.h"

namespace nimbo {

// What the desktop shell's tray icon offers. An implementation over QSystemTrayIcon answers
// canShowMessages() with "the icon is visible and QSystemTrayIcon::supportsMessages()" and
// forwards showMessage() to QSystemTrayIcon::showMessage with the information icon.
class TrayMessageSink {
 public:
  virtual ~TrayMessageSink() = default;
  virtual bool canShowMessages() const = 0;
  virtual void showMessage(const QString& title, const QString& body) = 0;
};

// The shell registers its tray icon once the icon exists, and null when it goes away. Only the
// UI thread calls these.
void setTrayMessageSink(std::shared_ptr<TrayMessageSink> sink);
std::shared_ptr<TrayMessageSink> trayMessageSink();

class TrayNotifier : public DesktopNotifier {
 public:
  // Uses whatever sink is registered at the time of each call.
  TrayNotifier();
  // Uses this sink only.
  explicit TrayNotifier(std::shared_ptr<TrayMessageSink> sink);

  // True when a tray icon is there and can show messages.
  QCoro::Task<bool> initialize() override;
  // Throws DesktopNotifierError when the tray icon is gone or can no longer show messages.
  QCoro::Task<> show(QString title, QString body) override;

 private:
  std::shared_ptr<TrayMessageSink> sink() const;

  bool fixedSink_ = false;
  std::shared_ptr<TrayMessageSink> sink_;
};

}  // namespace nimbo
