/*
 * Hands out a tray notifier that finds its sink per call.
 */
#include "notifications/desktop_notifier.h"
#include "notifications/tray_notifier.h"

namespace nimbo {

std::shared_ptr<DesktopNotifier> createDesktopNotifier() {
  return std::make_shared<TrayNotifier>();
}

}  // namespace nimbo
