// The manual node list's model: a new list reaches the view as the few row changes that make
// it, never as a reset, and the rows end up exactly as given.
#include "ui/node_list_model.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// A list by tags; a tag followed by "*" has a different latency text than the plain one.
QList<NodeRow> rowsOf(const QStringList& tags) {
  QList<NodeRow> rows;
  for (QString tag : tags) {
    const bool changed = tag.endsWith(u'*');
    if (changed) tag.chop(1);
    rows.append({.tag = tag,
                 .title = tag,
                 .subtitle = u"subtitle"_s,
                 .iconName = u"router"_s,
                 .latencyText = changed ? u"99 ms"_s : u"40 ms"_s,
                 .latencyTone = u"good"_s});
  }
  return rows;
}

struct ModelCase {
  const char* name;
  QStringList before;
  QStringList after;
  // What the view is told, in order: "-from:to", "+from:to", ">from>to", "~row".
  QStringList changes;
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

class NodeListModelUpdate : public testing::TestWithParam<ModelCase> {};

TEST_P(NodeListModelUpdate, TellsTheViewOnlyWhatChanged) {
  const ModelCase& c = GetParam();
  NodeListModel model;
  model.update(rowsOf(c.before));
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

  QStringList changes;
  QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [&](auto&, int first, int last) {
    changes.append(u"-%1:%2"_s.arg(first).arg(last));
  });
  QObject::connect(&model, &QAbstractItemModel::rowsInserted, [&](auto&, int first, int last) {
    changes.append(u"+%1:%2"_s.arg(first).arg(last));
  });
  QObject::connect(&model, &QAbstractItemModel::rowsMoved,
                   [&](auto&, int first, int, auto&, int to) {
                     changes.append(u">%1>%2"_s.arg(first).arg(to));
                   });
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                     EXPECT_EQ(from, to);
                     // Only the figure differs between "b" and "b*".
                     EXPECT_EQ(roles, QList<int>{NodeListModel::LatencyTextRole});
                     changes.append(u"~%1"_s.arg(from.row()));
                   });
  bool reset = false;
  QObject::connect(&model, &QAbstractItemModel::modelReset, [&] { reset = true; });

  model.update(rowsOf(c.after));
  EXPECT_FALSE(reset);
  EXPECT_EQ(changes, c.changes);
  EXPECT_EQ(model.rows(), rowsOf(c.after));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NodeListModelUpdate,
    testing::Values(
        ModelCase{"Unchanged", {u"a"_s, u"b"_s}, {u"a"_s, u"b"_s}, {}},
        ModelCase{"OneLatency", {u"a"_s, u"b"_s, u"c"_s}, {u"a"_s, u"b*"_s, u"c"_s}, {u"~1"_s}},
        ModelCase{"FromEmpty", {}, {u"a"_s, u"b"_s}, {u"+0:0"_s, u"+1:1"_s}},
        ModelCase{"ToEmpty", {u"a"_s, u"b"_s}, {}, {u"-0:1"_s}},
        ModelCase{
            "RemovedInTheMiddle", {u"a"_s, u"b"_s, u"c"_s, u"d"_s}, {u"a"_s, u"d"_s}, {u"-1:2"_s}},
        ModelCase{"Inserted", {u"a"_s, u"c"_s}, {u"a"_s, u"b"_s, u"c"_s}, {u"+1:1"_s}},
        // A faster measurement moves the node up: one move and the changed figure.
        ModelCase{"MovedUpWithItsNewFigure",
                  {u"a"_s, u"b"_s, u"c"_s},
                  {u"c*"_s, u"a"_s, u"b"_s},
                  {u">2>0"_s, u"~0"_s}},
        ModelCase{"ReplacedAndKept",
                  {u"a"_s, u"b"_s, u"c"_s},
                  {u"x"_s, u"b"_s, u"y"_s},
                  {u"-2:2"_s, u"-0:0"_s, u"+0:0"_s, u"+2:2"_s}},
        // A list that once held a tag twice loses the spare row.
        ModelCase{"DuplicateTagInTheOldList",
                  {u"a"_s, u"a"_s, u"b"_s},
                  {u"a"_s, u"b"_s},
                  {u">2>1"_s, u"-2:2"_s}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NodeListModel, RolesAreTheRowsFields) {
  NodeListModel model;
  QList<NodeRow> rows = rowsOf({u"hk-1"_s});
  rows[0].selected = true;
  rows[0].regionCode = u"HK"_s;
  model.update(rows);
  const QHash<int, QByteArray> names = model.roleNames();
  QVariantMap byName;
  for (auto it = names.begin(); it != names.end(); ++it) {
    byName.insert(QString::fromLatin1(it.value()), model.index(0).data(it.key()));
  }
  EXPECT_EQ(byName, (QVariantMap{{u"tag"_s, u"hk-1"_s},
                                 {u"title"_s, u"hk-1"_s},
                                 {u"subtitle"_s, u"subtitle"_s},
                                 {u"iconName"_s, u"router"_s},
                                 {u"selected"_s, true},
                                 {u"latencyText"_s, u"40 ms"_s},
                                 {u"latencyTone"_s, u"good"_s},
                                 {u"regionCode"_s, u"HK"_s}}));
}

}  // namespace
}  // namespace nimbo::test
