#include "ui/node_list_model.h"

#include <QSet>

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

int NodeListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant NodeListModel::data(const QModelIndex& index, int role) const {
  if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
    return {};
  }
  const NodeRow& row = rows_.at(index.row());
  switch (role) {
    case TagRole:
      return row.tag;
    case TitleRole:
      return row.title;
    case SubtitleRole:
      return row.subtitle;
    case IconNameRole:
      return row.iconName;
    case SelectedRole:
      return row.selected;
    case LatencyTextRole:
      return row.latencyText;
    case LatencyToneRole:
      return row.latencyTone;
    case RegionCodeRole:
      return row.regionCode;
    default:
      return {};
  }
}

QHash<int, QByteArray> NodeListModel::roleNames() const {
  return {{TagRole, "tag"},
          {TitleRole, "title"},
          {SubtitleRole, "subtitle"},
          {IconNameRole, "iconName"},
          {SelectedRole, "selected"},
          {LatencyTextRole, "latencyText"},
          {LatencyToneRole, "latencyTone"},
          {RegionCodeRole, "regionCode"}};
}

namespace {

QList<int> changedRoles(const NodeRow& was, const NodeRow& now) {
  QList<int> roles;
  if (was.title != now.title) roles.append(NodeListModel::TitleRole);
  if (was.subtitle != now.subtitle) roles.append(NodeListModel::SubtitleRole);
  if (was.iconName != now.iconName) roles.append(NodeListModel::IconNameRole);
  if (was.selected != now.selected) roles.append(NodeListModel::SelectedRole);
  if (was.latencyText != now.latencyText) roles.append(NodeListModel::LatencyTextRole);
  if (was.latencyTone != now.latencyTone) roles.append(NodeListModel::LatencyToneRole);
  if (was.regionCode != now.regionCode) roles.append(NodeListModel::RegionCodeRole);
  return roles;
}

}  // namespace

void NodeListModel::update(const QList<NodeRow>& rows) {
  QSet<QString> wanted;
  wanted.reserve(rows.size());
  for (const NodeRow& row : rows) wanted.insert(row.tag);

  // Rows that go, from the end so that the positions before them stay as they are.
  for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
    if (wanted.contains(rows_.at(i).tag)) continue;
    qsizetype first = i;
    while (first > 0 && !wanted.contains(rows_.at(first - 1).tag)) --first;
    beginRemoveRows({}, static_cast<int>(first), static_cast<int>(i));
    rows_.remove(first, i - first + 1);
    endRemoveRows();
    i = first;
  }

  // Then position by position: the row is in place, comes from further down, or is new.
  for (qsizetype i = 0; i < rows.size(); ++i) {
    const NodeRow& row = rows.at(i);
    if (i < rows_.size() && rows_.at(i).tag == row.tag) {
      const QList<int> roles = changedRoles(rows_.at(i), row);
      if (!roles.isEmpty()) {
        rows_[i] = row;
        const QModelIndex at = index(static_cast<int>(i));
        Q_EMIT dataChanged(at, at, roles);
      }
      continue;
    }
    qsizetype from = -1;
    for (qsizetype j = i + 1; j < rows_.size(); ++j) {
      if (rows_.at(j).tag == row.tag) {
        from = j;
        break;
      }
    }
    if (from < 0) {
      beginInsertRows({}, static_cast<int>(i), static_cast<int>(i));
      rows_.insert(i, row);
      endInsertRows();
      continue;
    }
    beginMoveRows({}, static_cast<int>(from), static_cast<int>(from), {}, static_cast<int>(i));
    rows_.move(from, i);
    endMoveRows();
    const QList<int> roles = changedRoles(rows_.at(i), row);
    if (!roles.isEmpty()) {
      rows_[i] = row;
      const QModelIndex at = index(static_cast<int>(i));
      Q_EMIT dataChanged(at, at, roles);
    }
  }
  // Left over only when the old list held a tag twice.
  if (rows_.size() > rows.size()) {
    beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(rows_.size() - 1));
    rows_.resize(rows.size());
    endRemoveRows();
  }
}

}  // namespace nimbo
