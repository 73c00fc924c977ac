// What the Connect tab shows, worked out from the client's state in the current language. The
// QML cards only place these values; every rule about them lives here.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include "controller/client_state.h"
#include "text/app_text.h"

namespace nimbo {

// The account may connect: its plan is active and this device is bound.
bool mayConnect(const ClientState& state);
// The plan needs a purchase or renewal (and the account is known).
bool showsBillingBanner(const ClientState& state);
ConnectionMode effectiveMode(const ClientState& state);

struct ConnectionCardView {
  TunnelStatus status = TunnelStatus::disconnected;
  QString headline;
  QString lineText;
  bool switchOn = false;
  bool switchEnabled = false;
  bool routingEnabled = true;
  RoutingMode routingMode = RoutingMode::rule;
  ConnectionMode connectionMode = ConnectionMode::localProxy;
  QString routeText;
  QString connectionModeText;
  QString statusStripText;
  bool locked = false;
};

ConnectionCardView connectionCardView(const ClientState& state, const AppText& text);

struct NodeTileView {
  QString tag;
  QString title;
  QString subtitle;
  // A Material Icons ligature name.
  QString icon;
  bool selected = false;
  std::optional<std::int64_t> latencyMs;
  std::optional<QString> regionCode;
};

struct NodeSelectorView {
  NodeSelectionMode mode = NodeSelectionMode::smart;
  QString trailing;
  NodeTileView smart;
  QList<NodeTileView> nodes;
  QString showManualText;
  QString hideManualText;
};

NodeSelectorView nodeSelectorView(const ClientState& state, const AppText& text);

// The latency badge: its colour class and its text.
enum class LatencyTone { testing, unavailable, good, fair, poor };
LatencyTone latencyTone(std::optional<std::int64_t> latencyMs);
QString latencyText(std::optional<std::int64_t> latencyMs, const AppText& text);

}  // namespace nimbo
