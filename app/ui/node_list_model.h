// The rows of the manual node list, one per node and keyed by its tag. A new state changes only
// what differs: a changed figure updates its row in place, a node that comes or goes is one
// insertion or removal and a node that moves in the order is one move, so the screens keep every
// other row as it is instead of making the whole list anew after each measurement.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QList>

#include "text/app_text.h"
#include "ui/connect_view.h"
#include "ui/keyed_list_model.h"

namespace nimbo {

// A node row as the screens show it.
struct NodeRow {
  QString tag;
  QString title;
  QString subtitle;
  // A Material Icons ligature name.
  QString iconName;
  bool selected = false;
  QString latencyText;
  // "testing", "unavailable", "good", "fair" or "poor".
  QString latencyTone;
  // Empty when the node's region is unknown.
  QString regionCode;

  bool operator==(const NodeRow&) const = default;
};

NodeRow nodeRow(const NodeTileView& tile, const AppText& text);
QString latencyToneName(LatencyTone tone);

class NodeListModel : public KeyedListModel<NodeRow> {
  Q_OBJECT
  QML_ANONYMOUS

 public:
  // In the order of the role table.
  enum Role {
    TagRole = firstRole,
    TitleRole,
    SubtitleRole,
    IconNameRole,
    SelectedRole,
    LatencyTextRole,
    LatencyToneRole,
    RegionCodeRole,
  };

  explicit NodeListModel(QObject* parent = nullptr);

  // Brings the rows to `rows` with the fewest changes. Tags are unique within a list.
  void update(const QList<NodeRow>& rows) { replaceRows(rows); }
};

}  // namespace nimbo
