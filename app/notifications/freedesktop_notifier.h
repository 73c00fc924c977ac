// Desktop notifications through the freedesktop notification daemon
// (org.freedesktop.Notifications) on a D-Bus session bus.
#pragma once

#include <QDBusConnection>
#include <chrono>
#include <optional>

#include "notifications/desktop_notifier.h"

namespace nimbo {

class FreedesktopNotifier : public DesktopNotifier {
 public:
  // The icon name sent with every notification, from the desktop's icon theme.
  static inline const QString kIconName = QStringLiteral("network-vpn");
  // -1 leaves the display time to the daemon and the user's settings there.
  static constexpr int kExpireTimeout = -1;
  // A daemon that answers neither yes nor no within this time counts as absent.
  static constexpr std::chrono::milliseconds kCallTimeout{5000};

  // The user's session bus, looked up when initialize() runs.
  FreedesktopNotifier();
  // A given bus connection (tests use a private bus).
  explicit FreedesktopNotifier(QDBusConnection connection);

  // Asks the daemon for its capabilities: that answer proves it is there (or can be started
  // by the bus) and tells whether it reads the body as markup.
  QCoro::Task<bool> initialize() override;
  QCoro::Task<> show(QString title, QString body) override;

 private:
  QDBusConnection connection() const;

  std::optional<QDBusConnection> connection_;
  bool bodyIsMarkup_ = false;
};

}  // namespace nimbo
