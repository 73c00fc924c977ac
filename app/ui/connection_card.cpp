/*
 * Holds the values the connection card last showed and sends the user's choices to the client.
 * State comes in through update(), which computes a whole view with connectionCardView and then
 * compares it with the stored fields one by one. Choices go out as actions through
 * ClientBridge::perform and touch no field here, so the card shows their effect only once update()
 * runs with a changed state.
 */
#include "ui/connection_card.h"

#include "ui/client_bridge.h"
#include "ui/connect_view.h"
#include "ui/notifying.h"
#include "ui/settings_view.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

namespace {

// There is no default label, so a compiler can warn when a new status is left out. The final
// return also covers a value outside the enumeration.
QString statusName(TunnelStatus status) {
  switch (status) {
    case TunnelStatus::connected:
      return u"connected"_s;
    case TunnelStatus::connecting:
      return u"connecting"_s;
    case TunnelStatus::disconnected:
      break;
  }
  return u"disconnected"_s;
}

QVariantList routingOptionsIn(const AppText& text) {
  QVariantList options;
  for (const RoutingMode mode : members<RoutingMode>()) {
    // The value entry is the stored text of the mode, the form selectRoutingMode turns back into
    // the enumeration.
    options.append(QVariantMap{{u"value"_s, value(mode)},
                               {u"label"_s, text.routingMode(mode)},
                               {u"icon"_s, mode == RoutingMode::rule ? u"route"_s : u"public"_s}});
  }
  return options;
}

}  // namespace

// The bridge is kept as a plain pointer and not owned, so it must outlive every action started
// here.
ConnectionCard::ConnectionCard(ClientBridge& client, QObject* parent)
    : QObject(parent), client_(&client) {}

void ConnectionCard::update(const ClientState& state, const AppText& text) {
  const ConnectionCardView view = connectionCardView(state, text);
  using C = ConnectionCard;
  assignAndNotify(this, status_, statusName(view.status), &C::statusChanged);
  assignAndNotify(this, headline_, view.headline, &C::headlineChanged);
  assignAndNotify(this, lineText_, view.lineText, &C::lineTextChanged);
  assignAndNotify(this, switchOn_, view.switchOn, &C::switchOnChanged);
  assignAndNotify(this, switchEnabled_, view.switchEnabled, &C::switchEnabledChanged);
  assignAndNotify(this, routingEnabled_, view.routingEnabled, &C::routingEnabledChanged);
  assignAndNotify(this, routingMode_, value(view.routingMode), &C::routingModeChanged);
  assignAndNotify(this, routeText_, view.routeText, &C::routeTextChanged);
  assignAndNotify(this, connectionMode_, value(view.connectionMode), &C::connectionModeChanged);
  assignAndNotify(this, connectionModeText_, view.connectionModeText,
                  &C::connectionModeTextChanged);
  assignAndNotify(this, statusStripText_, view.statusStripText, &C::statusStripTextChanged);
  assignAndNotify(this, locked_, view.locked, &C::lockedChanged);
  // Follows the effective mode, as the connectionMode property does, so the two cannot disagree
  // after an update.
  assignAndNotify(this, showTunnelCard_, view.connectionMode == ConnectionMode::nativeTunnel,
                  &C::showTunnelCardChanged);
  // Both lists change only with the language; one signal for the pair.
  if (optionsLocale_ != text.locale()) {
    // The locale starts empty, so the first update builds both lists whatever the language.
    optionsLocale_ = text.locale();
    routingOptions_ = routingOptionsIn(text);
    // The qualifier is needed: inside the class the plain name finds the getter, which takes no
    // arguments.
    connectionModeOptions_ = nimbo::connectionModeOptions(text);
    // Sent after both lists are replaced, so a binding that rereads either finds the new language.
    Q_EMIT optionsChanged();
  }
}

void ConnectionCard::toggleConnection() { client_->perform(actions::ToggleConnection{}); }

void ConnectionCard::selectRoutingMode(const QString& mode) {
  client_->perform(actions::SelectRoutingMode{fromValue<RoutingMode>(mode)});
}

void ConnectionCard::selectConnectionMode(const QString& mode) {
  client_->perform(actions::SelectConnectionMode{fromValue<ConnectionMode>(mode)});
}

}  // namespace nimbo
