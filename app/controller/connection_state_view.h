// What the connect tab shows about the connection.
#pragma once

#include <QString>
#include <optional>

#include "vocabulary/enums.h"

namespace nimbo {

struct ConnectionStateView {
  TunnelStatus status = TunnelStatus::disconnected;
  QString label = QStringLiteral("未连接");
  std::optional<QString> activeNode;
  std::optional<int> nodeCount;
  std::optional<QString> detail;

  static ConnectionStateView disconnectedView() { return {}; }
  static ConnectionStateView connectingView() {
    return {TunnelStatus::connecting, QStringLiteral("连接中"), {}, {}, {}};
  }
  static ConnectionStateView connectedView(std::optional<QString> activeNode,
                                           std::optional<int> nodeCount,
                                           std::optional<QString> detail) {
    return {TunnelStatus::connected, QStringLiteral("已连接"), std::move(activeNode), nodeCount,
            std::move(detail)};
  }
  bool operator==(const ConnectionStateView&) const = default;
};

}  // namespace nimbo
