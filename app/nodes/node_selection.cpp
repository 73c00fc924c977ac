/*
 * Turns a node list into one best node, one tag to connect with, or an ordered list of tags to
 * try. All of them rank through compareNodesForSmartSelection, so for a non-empty list the best
 * node's tag is also the first candidate when no preferred tag is given. Nothing is kept between
 * calls.
 */
#include "nodes/node_selection.h"

#include <QSet>
#include <algorithm>

namespace nimbo {

std::optional<ProxyNode> bestNode(const QList<ProxyNode>& nodes) {
  if (nodes.isEmpty()) return std::nullopt;
  // The minimum under the standard order is the head of a stable sort: on ties the earlier node.
  const auto best =
      std::min_element(nodes.begin(), nodes.end(), [](const ProxyNode& a, const ProxyNode& b) {
        return compareNodesForSmartSelection(a, b) < 0;
      });
  return *best;
}

std::optional<QString> selectNodeTag(const QList<ProxyNode>& nodes, NodeSelectionMode mode,
                                     const std::optional<QString>& selectedTag) {
  if (nodes.isEmpty()) return selectedTag;
  if (mode == NodeSelectionMode::manual && selectedTag) {
    // A manual tag missing from the list falls through to the best node.
    const bool offered = std::any_of(nodes.begin(), nodes.end(), [&](const ProxyNode& node) {
      return node.tag() == *selectedTag;
    });
    if (offered) return selectedTag;
  }
  // Not empty, so there is a best node.
  if (const std::optional<ProxyNode> best = bestNode(nodes)) return best->tag();
  return selectedTag;
}

QStringList smartNodeCandidates(const QList<ProxyNode>& nodes,
                                const std::optional<QString>& preferredTag) {
  QStringList candidates;
  QSet<QString> seen;
  const auto add = [&](const QString& tag) {
    if (seen.contains(tag)) return;
    seen.insert(tag);
    candidates.append(tag);
  };
  // With sorted tags a, b, c and b preferred, the result is b, a, c.
  if (preferredTag && !preferredTag->isEmpty()) add(*preferredTag);
  for (const ProxyNode& node : sortedNodes(nodes)) add(node.tag());
  return candidates;
}

}  // namespace nimbo
