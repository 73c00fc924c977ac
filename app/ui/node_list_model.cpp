/*
 * Turns prepared node tiles into flat rows and gives QML named access to each field. nodeRow
 * copies the tile's texts and works out both latency fields from the same latencyMs, so a delegate
 * shows them without judging the figure itself. The model's constructor pairs role names with the
 * functions that read them.
 */
#include "ui/node_list_model.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

QString latencyToneName(LatencyTone tone) {
  switch (tone) {
    case LatencyTone::testing:
      return u"testing"_s;
    case LatencyTone::unavailable:
      return u"unavailable"_s;
    case LatencyTone::good:
      return u"good"_s;
    case LatencyTone::fair:
      return u"fair"_s;
    case LatencyTone::poor:
      break;
  }
  // Poor leaves the switch by break, so this line also answers for a value outside the
  // enumerators.
  return u"poor"_s;
}

NodeRow nodeRow(const NodeTileView& tile, const AppText& text) {
  return {.tag = tile.tag,
          .title = tile.title,
          .subtitle = tile.subtitle,
          .iconName = tile.icon,
          .selected = tile.selected,
          .latencyText = latencyText(tile.latencyMs, text),
          .latencyTone = latencyToneName(latencyTone(tile.latencyMs)),
          .regionCode = tile.regionCode.value_or(QString())};
}

// The entries must stand in the order of the Role enum: TitleRole is firstRole + 1, and the second
// entry reads the title.
NodeListModel::NodeListModel(QObject* parent)
    : KeyedListModel<NodeRow>(
          {
              {"tag", [](const NodeRow& row) -> QVariant { return row.tag; }},
              {"title", [](const NodeRow& row) -> QVariant { return row.title; }},
              {"subtitle", [](const NodeRow& row) -> QVariant { return row.subtitle; }},
              {"iconName", [](const NodeRow& row) -> QVariant { return row.iconName; }},
              {"selected", [](const NodeRow& row) -> QVariant { return row.selected; }},
              {"latencyText", [](const NodeRow& row) -> QVariant { return row.latencyText; }},
              {"latencyTone", [](const NodeRow& row) -> QVariant { return row.latencyTone; }},
              {"regionCode", [](const NodeRow& row) -> QVariant { return row.regionCode; }},
          },
          parent) {}

}  // namespace nimbo
