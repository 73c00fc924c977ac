// What the connect tab shows about the connection. The label and a detail the controller sets
// itself are Chinese, the client's first language, as in the lower layers; the screens show them
// through AppText.
#pragma once

#include <QString>
#include <optional>

#include "text/chinese_texts.h"
#include "vocabulary/enums.h"

namespace nimbo {

struct ConnectionStateView {
  TunnelStatus status = TunnelStatus::disconnected;
  QString label = chinese::statusDisconnected();
  std::optional<QString> activeNode;
  std::optional<int> nodeCount;
  std::optional<QString> detail;

  static ConnectionStateView disconnectedView() { return {}; }
  static ConnectionStateView connectingView() {
    return {TunnelStatus::connecting, chinese::statusConnecting(), {}, {}, {}};
  }
  static ConnectionStateView connectedView(std::optional<QString> activeNode,
                                           std::optional<int> nodeCount,
                                           std::optional<QString> detail) {
    return {TunnelStatus::connected, chinese::statusConnected(), std::move(activeNode), nodeCount,
            std::move(detail)};
  }
  bool operator==(const ConnectionStateView&) const = default;
};

}  // namespace nimbo
