/*
 * Chooses between the vocabulary's fixed texts according to a status, a mode or an account state.
 * The language is not decided here but in the entries these methods call, so a new case needs only
 * a choice of entry.
 */
#include "text/app_text.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

QString AppText::connectionStatus(TunnelStatus status) const {
  switch (status) {
    case TunnelStatus::connected:
      return statusConnected();
    case TunnelStatus::connecting:
      return statusConnecting();
    // Leaves the switch for the shared return below, which also covers a value outside the
    // enumeration.
    case TunnelStatus::disconnected:
      break;
  }
  return statusDisconnected();
}

QString AppText::routingMode(RoutingMode mode) const {
  // Any mode other than global is shown as rule routing.
  return mode == RoutingMode::global ? routingGlobal() : routingRule();
}

QString AppText::routeModeDetail(RoutingMode mode, const QString& detail) const {
  // The detail is the core controller's mode label, written in Chinese at its source.
  return modeDetail(routingMode(mode), message(detail));
}

QString AppText::connectionModeLabel(ConnectionMode mode) const {
  // The tunnel mode keeps its technical name in both languages.
  if (mode == ConnectionMode::nativeTunnel) return u"TUN"_s;
  return localProxy();
}

// The comparison is exact, so "Expired" gets the general title. billingAlertBody tests the same
// states; a state added to one belongs in the other too, or title and body would not match.
QString AppText::billingAlertTitle(const QString& state) const {
  if (state == u"expired") return billingExpiredTitle();
  if (state == u"traffic_exceeded") return billingTrafficExceededTitle();
  if (state == u"no_subscription") return billingNoSubscriptionTitle();
  return billingActionTitle();
}

QString AppText::billingAlertBody(const QString& state) const {
  if (state == u"expired") return billingExpiredBody();
  if (state == u"traffic_exceeded") return billingTrafficExceededBody();
  if (state == u"no_subscription") return billingNoSubscriptionBody();
  return billingActionBody();
}

}  // namespace nimbo
