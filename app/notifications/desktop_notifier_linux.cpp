/*
 * Hands out a freedesktop notifier that has no bus connection yet.
 */
#include "notifications/desktop_notifier.h"
#include "notifications/freedesktop_notifier.h"

namespace nimbo {

std::shared_ptr<DesktopNotifier> createDesktopNotifier() {
  return std::make_shared<FreedesktopNotifier>();
}

}  // namespace nimbo
