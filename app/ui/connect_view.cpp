/*
 * Works out, from one client state and one catalogue, the values the Connect tab places, keeping
 * nothing between calls. connectionCardView and nodeSelectorView each fill a fresh struct, and
 * both read the session through the same small helpers, so the card and the tiles agree on the
 * selection mode and the chosen tag. Without a session those helpers fall back to smart selection,
 * no chosen tag and the local proxy mode. latencyTone and latencyText judge a single figure and
 * need no state.
 */
#include "ui/connect_view.h"

#include "nodes/node_selection.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

// Account and session are tested before they are dereferenced, so a state lacking either gives
// false. A session without a device token also gives false, even when the plan is active.
bool mayConnect(const ClientState& state) {
  return state.account && state.account->state == u"active"_s && state.session &&
         state.session->deviceToken().has_value();
}

bool showsBillingBanner(const ClientState& state) {
  return state.account && requiresBillingAction(state.account->state);
}

ConnectionMode effectiveMode(const ClientState& state) {
  return state.session ? effectiveConnectionMode(state.session->connectionMode())
                       : ConnectionMode::localProxy;
}

namespace {

NodeSelectionMode selectionMode(const ClientState& state) {
  return state.session ? state.session->nodeSelectionMode() : NodeSelectionMode::smart;
}

std::optional<QString> selectedTag(const ClientState& state) {
  return state.session ? state.session->selectedNodeTag() : std::nullopt;
}

// The node in use wins over the chosen tag: while A runs and B is chosen, the line still names A.
// In smart mode the result gets a prefix, also when it is only the "not selected" text.
QString lineText(const ClientState& state, const AppText& text) {
  QString line;
  if (state.connection.activeNode) {
    line = *state.connection.activeNode;
  } else if (const auto selected = selectedTag(state)) {
    line = *selected;
  } else {
    line = text.notSelected();
  }
  if (selectionMode(state) == NodeSelectionMode::smart) line = text.smartLine() + u" · "_s + line;
  return line;
}

}  // namespace

ConnectionCardView connectionCardView(const ClientState& state, const AppText& text) {
  ConnectionCardView view;
  const TunnelStatus status = state.connection.status;
  const bool connected = status == TunnelStatus::connected;
  const bool connecting = status == TunnelStatus::connecting;
  const bool may = mayConnect(state);
  view.status = status;
  view.headline = text.connectionStatus(status);
  view.lineText = lineText(state, text);
  // Connecting already shows the switch as on, but the next rule disables it until that phase
  // ends. When disconnected it is off, and enabled only if mayConnect holds.
  view.switchOn = connected || connecting;
  // A running connection can always be ended, also after the plan lapsed.
  view.switchEnabled = (may || connected) && !connecting;
  view.routingEnabled = !connecting;
  view.routingMode = state.session ? state.session->routingMode() : RoutingMode::rule;
  view.connectionMode = effectiveMode(state);
  view.routeText = text.routingMode(view.routingMode);
  view.connectionModeText = text.connectionModeLabel(view.connectionMode);
  if (connected) {
    view.statusStripText =
        state.connection.detail ? text.message(*state.connection.detail) : text.tunnelRunning();
  } else if (connecting) {
    view.statusStripText = text.connecting();
  } else {
    // While disconnected, the strip gives the reason the switch is disabled, using the same test
    // as switchEnabled.
    view.statusStripText = may ? text.readyToConnect() : text.accountUnavailable();
  }
  view.locked = connected;
  return view;
}

NodeSelectorView nodeSelectorView(const ClientState& state, const AppText& text) {
  NodeSelectorView view;
  view.mode = selectionMode(state);
  const qsizetype count = state.nodes.size();
  view.trailing = count == 0 ? text.pendingFetch() : text.nodesCount(static_cast<int>(count));
  view.showManualText = text.manualNodeSelector(static_cast<int>(count));
  view.hideManualText = text.hideManualNodes();

  const std::optional<QString>& activeNode = state.connection.activeNode;
  // Worked out in manual mode too, so the smart tile can still name a recommendation while it is
  // not selected.
  const std::optional<ProxyNode> best = bestNode(state.nodes);
  NodeTileView& smart = view.smart;
  smart.title = text.smartNode();
  smart.subtitle = best ? text.recommendNode(best->tag(), text.message(best->regionLabel()))
                        : text.smartNodeSubtitle();
  smart.icon = view.mode == NodeSelectionMode::smart && activeNode ? u"auto_awesome"_s : u"flare"_s;
  smart.selected = view.mode == NodeSelectionMode::smart;
  // With no best node the figure stays empty, which latencyTone reads as testing rather than
  // unavailable.
  smart.latencyMs = best ? best->effectiveLatencyMs() : std::nullopt;

  const std::optional<QString> selected = selectedTag(state);
  view.nodes.reserve(count);
  for (const ProxyNode& node : state.nodes) {
    NodeTileView tile;
    tile.tag = node.tag();
    tile.title = node.tag();
    tile.subtitle = text.message(node.regionLabel()) + u" · "_s + text.availableNode();
    // The bolt marks the node in use, while selected marks the manual choice, so two different
    // tiles can carry them. In smart mode no node tile is selected, yet one can have the bolt. An
    // empty activeNode equals no tag.
    tile.icon = activeNode == node.tag() ? u"bolt"_s : u"router"_s;
    tile.selected = view.mode == NodeSelectionMode::manual && selected == node.tag();
    tile.latencyMs = node.effectiveLatencyMs();
    tile.regionCode = node.regionCode();
    view.nodes.append(std::move(tile));
  }
  return view;
}

// The bounds are inclusive: 120 is good, 121 and 220 are fair, 221 is poor. Zero and negative
// figures are unavailable. The empty case must come first, since the later tests dereference the
// value.
LatencyTone latencyTone(std::optional<std::int64_t> latencyMs) {
  if (!latencyMs) return LatencyTone::testing;
  if (*latencyMs <= 0) return LatencyTone::unavailable;
  if (*latencyMs <= 120) return LatencyTone::good;
  if (*latencyMs <= 220) return LatencyTone::fair;
  return LatencyTone::poor;
}

// Splits empty and non-positive figures just as latencyTone does, so text and colour match; 85
// gives "85 ms".
QString latencyText(std::optional<std::int64_t> latencyMs, const AppText& text) {
  if (!latencyMs) return text.testingLatency();
  if (*latencyMs <= 0) return text.latencyUnavailable();
  return QString::number(*latencyMs) + u" ms"_s;
}

}  // namespace nimbo
