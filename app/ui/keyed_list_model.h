// A list model whose rows are keyed by a string id and described by a table of roles. A new list
// reaches the view as the fewest changes that make it: a row that goes is a removal, a row that
// comes is an insertion, a row that changes place is one move, and a row whose fields changed is
// one dataChanged naming only the roles that differ. Never a reset, so the delegates of every
// other row stay as they are.
//
// A model derives from KeyedListModel<Row>, gives the role table (the first role is the key) and
// calls replaceRows() with each new list.
#pragma once

#include <QAbstractListModel>
#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QVariant>

namespace nimbo {

template <typename Row>
class KeyedListModel : public QAbstractListModel {
 public:
  struct RoleField {
    QByteArray name;
    QVariant (*value)(const Row&);
  };

  // `fields` numbered from Qt::UserRole + 1 in order; the first one is the row's key and must
  // give a string.
  explicit KeyedListModel(QList<RoleField> fields, QObject* parent = nullptr)
      : QAbstractListModel(parent), fields_(std::move(fields)) {}

  static constexpr int firstRole = Qt::UserRole + 1;

  int rowCount(const QModelIndex& parent = {}) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) {
      return {};
    }
    const qsizetype field = role - firstRole;
    if (field < 0 || field >= fields_.size()) return {};
    return fields_.at(field).value(rows_.at(index.row()));
  }

  QHash<int, QByteArray> roleNames() const override {
    QHash<int, QByteArray> names;
    for (qsizetype i = 0; i < fields_.size(); ++i) {
      names.insert(firstRole + static_cast<int>(i), fields_.at(i).name);
    }
    return names;
  }

  const QList<Row>& rows() const { return rows_; }

 protected:
  // Brings the rows to `rows` with the fewest changes. Keys are unique within a list.
  void replaceRows(const QList<Row>& rows) {
    QSet<QString> wanted;
    wanted.reserve(rows.size());
    for (const Row& row : rows) wanted.insert(keyOf(row));

    // Rows that go, from the end so that the positions before them stay as they are.
    for (qsizetype i = rows_.size() - 1; i >= 0; --i) {
      if (wanted.contains(keyOf(rows_.at(i)))) continue;
      qsizetype first = i;
      while (first > 0 && !wanted.contains(keyOf(rows_.at(first - 1)))) --first;
      beginRemoveRows({}, static_cast<int>(first), static_cast<int>(i));
      rows_.remove(first, i - first + 1);
      endRemoveRows();
      i = first;
    }

    // Then position by position: the row is in place, comes from further down, or is new.
    for (qsizetype i = 0; i < rows.size(); ++i) {
      const Row& row = rows.at(i);
      const QString key = keyOf(row);
      if (i < rows_.size() && keyOf(rows_.at(i)) == key) {
        refreshRow(i, row);
        continue;
      }
      qsizetype from = -1;
      for (qsizetype j = i + 1; j < rows_.size(); ++j) {
        if (keyOf(rows_.at(j)) == key) {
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
      refreshRow(i, row);
    }
    // Left over only when the old list held a key twice.
    if (rows_.size() > rows.size()) {
      beginRemoveRows({}, static_cast<int>(rows.size()), static_cast<int>(rows_.size() - 1));
      rows_.resize(rows.size());
      endRemoveRows();
    }
  }

 private:
  QString keyOf(const Row& row) const { return fields_.first().value(row).toString(); }

  // Stores `row` at `i` and tells the view which of its roles (never the key) now differ.
  void refreshRow(qsizetype i, const Row& row) {
    QList<int> roles;
    for (qsizetype f = 1; f < fields_.size(); ++f) {
      if (fields_.at(f).value(rows_.at(i)) != fields_.at(f).value(row)) {
        roles.append(firstRole + static_cast<int>(f));
      }
    }
    rows_[i] = row;
    if (roles.isEmpty()) return;
    const QModelIndex at = index(static_cast<int>(i));
    Q_EMIT dataChanged(at, at, roles);
  }

  QList<RoleField> fields_;
  QList<Row> rows_;
};

}  // namespace nimbo
