/*
 * Shows messages through a sink that is either fixed at construction or looked up in one
 * process-wide slot. Each call resolves the sink afresh, so a tray icon registered or removed
 * later takes effect without a new notifier.
 */
#include "notifications/tray_notifier.h"

#include <utility>

namespace nimbo {
namespace {

std::shared_ptr<TrayMessageSink>& registeredSink() {
  static std::shared_ptr<TrayMessageSink> sink;
  return sink;
}

}  // namespace

void setTrayMessageSink(std::shared_ptr<TrayMessageSink> sink) {
  registeredSink() = std::move(sink);
}

std::shared_ptr<TrayMessageSink> trayMessageSink() { return registeredSink(); }

TrayNotifier::TrayNotifier() = default;

TrayNotifier::TrayNotifier(std::shared_ptr<TrayMessageSink> sink)
    : fixedSink_(true), sink_(std::move(sink)) {}

std::shared_ptr<TrayMessageSink> TrayNotifier::sink() const {
  // The flag decides, not a null test: a notifier built with a null sink never falls back to the
  // registered one.
  return fixedSink_ ? sink_ : trayMessageSink();
}

QCoro::Task<bool> TrayNotifier::initialize() {
  const std::shared_ptr<TrayMessageSink> tray = sink();
  co_return tray && tray->canShowMessages();
}

QCoro::Task<> TrayNotifier::show(QString title, QString body) {
  const std::shared_ptr<TrayMessageSink> tray = sink();
  if (!tray || !tray->canShowMessages()) {
    throw DesktopNotifierError("The tray icon cannot show messages.");
  }
  tray->showMessage(title, body);
  co_return;
}

}  // namespace nimbo
