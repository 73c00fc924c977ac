/*
 * Keeps the selector's stored fields in step with the client state and passes the user's choices
 * to the bridge. The update works out one view, fills the list from it and signals only the fields
 * that differ. Choosing a node changes nothing here: the new selection shows once update is called
 * with a state that has it.
 */
#include "ui/node_selector.h"

#include "ui/client_bridge.h"
#include "ui/notifying.h"

namespace nimbo {

NodeSelector::NodeSelector(ClientBridge& client, QObject* parent)
    : QObject(parent), client_(&client) {}

void NodeSelector::update(const ClientState& state, const AppText& text) {
  const NodeSelectorView view = nodeSelectorView(state, text);
  QList<NodeRow> rows;
  rows.reserve(view.nodes.size());
  for (const NodeTileView& tile : view.nodes) rows.append(nodeRow(tile, text));
  // The rows first: a binding woken by the fields below already sees the new list.
  nodes_.update(rows);
  assignAndNotify(this, mode_, value(view.mode), &NodeSelector::modeChanged);
  assignAndNotify(this, trailing_, view.trailing, &NodeSelector::trailingChanged);
  assignAndNotify(this, empty_, view.nodes.isEmpty(), &NodeSelector::emptyChanged);
  assignAndNotify(this, showManualText_, view.showManualText, &NodeSelector::showManualTextChanged);
  assignAndNotify(this, hideManualText_, view.hideManualText, &NodeSelector::hideManualTextChanged);
  // Compared as a whole row, so one differing field notifies all the smart properties.
  assignAndNotify(this, smart_, nodeRow(view.smart, text), &NodeSelector::smartChanged);
}

void NodeSelector::selectNode(const QString& tag) { client_->perform(actions::SelectNode{tag}); }

void NodeSelector::selectSmartNode() { client_->perform(actions::SelectSmartNode{}); }

}  // namespace nimbo
