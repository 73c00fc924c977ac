// A desktop notifier for tests that run the real controller on a display nobody watches: it
// reports no notification facility, so service notices stay inside the client, and shows
// nothing.
#pragma once

#include "notifications/desktop_notifier.h"

namespace nimbo::test {

class QuietNotifier : public DesktopNotifier {
 public:
  QCoro::Task<bool> initialize() override { co_return false; }
  QCoro::Task<> show(QString, QString) override { co_return; }
};

}  // namespace nimbo::test
