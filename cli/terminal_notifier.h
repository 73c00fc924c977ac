// Desktop notifications of a front end without a desktop: new unread service notifications are
// handed to the command that runs (a running `nimbo connect` prints them).
#pragma once

#include <functional>

#include "notifications/desktop_notifier.h"

namespace nimbo::cli {

class TerminalNotifier : public DesktopNotifier {
 public:
  QCoro::Task<bool> initialize() override { co_return true; }
  QCoro::Task<> show(QString title, QString body) override {
    if (sink) sink(title, body);
    co_return;
  }

  std::function<void(const QString& title, const QString& body)> sink;
};

}  // namespace nimbo::cli
