// The nodes an account may use and the core configuration built from them.
//
// A stored node: {"tag", "type", "reachable", "outbound": {...}, "meta": {...}}. "outbound" is
// the node's outbound without "server_port" (the port belongs to the running service, see
// NodeListeners); "meta" holds whatever display data the service publishes for the node
// ("latency_min_ms", "latency_max_ms", "region_label", "flag") and is absent for nodes without.
#pragma once

#include "node_listeners.h"
#include "real_nodes.h"
#include "support.h"

namespace nimbo::testbed {

// The outbound types a node may have.
bool isNodeType(const std::string& type);

// The node set every new account starts with: fourteen nodes of seven protocols in several
// regions, three of them unreachable, display data for about half of them.
Json defaultNodeSet();

// A node from a control request {"tag", "type", "reachable", "latency_min_ms",
// "latency_max_ms", "region_label", "flag"}; throws ApiError on bad members.
Json nodeFromRequest(const Json& request, std::size_t index);

// The account's core client configuration for the nodes (a non-empty list). With real nodes,
// reachable nodes point at their real servers instead of the accept-and-close listeners.
Json clientConfig(const Json& nodes, NodeListeners& listeners, RealNodes* realNodes = nullptr);

// {"nodes":[...]} with the display data of the nodes that have some.
Json nodeMetaReply(const Json& nodes);

}  // namespace nimbo::testbed
