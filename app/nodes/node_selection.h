// Which node a connect uses, and in smart mode which others are tried after it. Everything rests
// on the standard node order of the catalogue.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "nodes/proxy_node.h"
#include "vocabulary/enums.h"

namespace nimbo {

// The first node in standard order; none for an empty list. The list itself is not reordered.
std::optional<ProxyNode> bestNode(const QList<ProxyNode>& nodes);

// The tag to connect with: a manual choice while the service still offers it, otherwise the best
// node. With no nodes at all the stored selection is passed through unchanged.
std::optional<QString> selectNodeTag(const QList<ProxyNode>& nodes, NodeSelectionMode mode,
                                     const std::optional<QString>& selectedTag);

// The tags to try in smart mode: the preferred tag first (even when it is not a node), then every
// node in standard order, each tag once.
QStringList smartNodeCandidates(const QList<ProxyNode>& nodes,
                                const std::optional<QString>& preferredTag);

}  // namespace nimbo
