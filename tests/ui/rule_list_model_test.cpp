// The custom rule rows: a saved list reaches the view as the few row changes that make it, each
// changed row naming only the roles that differ, never as a reset, so that switching one rule
// off leaves every other row's delegate as it is.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include "fake_backend.h"
#include "ui/client_bridge.h"
#include "ui/rule_section.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// The defaults are those of the rules in kThree: enabled, proxied, matched by domain suffix. A
// case that passes only an id and a value therefore differs from the starting rule in nothing
// else, and the roles it expects stay limited to what it altered.
CustomRule rule(const QString& id, const QString& value, bool enabled = true,
                CustomRuleAction action = CustomRuleAction::proxy,
                CustomRuleType type = CustomRuleType::domainSuffix) {
  return CustomRule(id, type, value, action, enabled);
}

// The starting list of every case. The row numbers in the expected changes refer to it: r1 is row
// 0, r2 row 1 and r3 row 2.
const QList<CustomRule> kThree = {rule(u"r1"_s, u"a.example"_s), rule(u"r2"_s, u"b.example"_s),
                                  rule(u"r3"_s, u"c.example"_s)};

// Edits a copy, so kThree stays the same starting point for all cases.
QList<CustomRule> changed(std::function<void(QList<CustomRule>&)> change) {
  QList<CustomRule> rules = kThree;
  change(rules);
  return rules;
}

// One step away from kThree: the rules and the language that the second commit sets. The zh cases
// expect no label roles, so they rely on signedInSession() starting in zh.
struct RuleCase {
  const char* name;
  QList<CustomRule> after;
  AppLocale locale;
  // What the view is told, in order: "-from:to", "+from:to", ">from>to", "~row role,role".
  QStringList changes;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages
// instead of the raw bytes of the struct.
void PrintTo(const RuleCase& c, std::ostream* out) { *out << c.name; }

class RuleListModelUpdate : public testing::TestWithParam<RuleCase> {};

// Two commits drive the model. The first fills it before anything listens, the second is recorded
// as short strings and compared in order with the case.
TEST_P(RuleListModelUpdate, TellsTheViewOnlyWhatChanged) {
  const RuleCase& c = GetParam();
  FakeBackend backend;
  // Committed before the bridge exists and before the signals are connected, so the initial fill
  // never shows up among the recorded changes.
  backend.update([](ClientState& s) {
    s.session = signedInSession();
    s.customRules = kThree;
  });
  ClientBridge bridge(backend);
  RuleListModel* model = bridge.customRules()->rules();
  // Checks the model's signals and indexes against each other at each change. In Fatal mode an
  // inconsistency aborts the run rather than failing one expectation.
  QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::Fatal);

  const QHash<int, QByteArray> names = model->roleNames();
  QStringList changes;
  QObject::connect(model, &QAbstractItemModel::rowsRemoved, [&](auto&, int first, int last) {
    changes.append(u"-%1:%2"_s.arg(first).arg(last));
  });
  QObject::connect(model, &QAbstractItemModel::rowsInserted, [&](auto&, int first, int last) {
    changes.append(u"+%1:%2"_s.arg(first).arg(last));
  });
  // The target is Qt's destination row, counted before the move. Moving row 2 to the top gives
  // ">2>0"; a move downwards would name the row after the final place.
  QObject::connect(model, &QAbstractItemModel::rowsMoved,
                   [&](auto&, int first, int, auto&, int to) {
                     changes.append(u">%1>%2"_s.arg(first).arg(to));
                   });
  QObject::connect(model, &QAbstractItemModel::dataChanged,
                   [&](const QModelIndex& from, const QModelIndex& to, const QList<int>& roles) {
                     // Each changed row has to come in its own signal; a single range over rows 0
                     // to 2 would fail here even if its roles were right.
                     EXPECT_EQ(from, to);
                     // The roles keep the order in which the model sent them, so the order inside
                     // an expected string such as "type,typeLabel" matters.
                     QStringList roleNames;
                     for (const int role : roles)
                       roleNames.append(QString::fromLatin1(names[role]));
                     changes.append(u"~%1 %2"_s.arg(from.row()).arg(roleNames.join(u',')));
                   });
  bool reset = false;
  QObject::connect(model, &QAbstractItemModel::modelReset, [&] { reset = true; });

  // Rules and language change in one commit. The session is dereferenced here, so the first commit
  // must have signed in.
  backend.update([&](ClientState& s) {
    s.customRules = c.after;
    s.session = s.session->copyWith({.locale = c.locale});
  });
  EXPECT_FALSE(reset);
  EXPECT_EQ(changes, c.changes);
  // The signals alone could be right over wrong data, so the final rows are also compared with
  // those built directly from the same rules and language.
  EXPECT_EQ(model->rows(), ruleSectionView(c.after, AppText(c.locale)).rules);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RuleListModelUpdate,
    testing::Values(RuleCase{"Unchanged", kThree, AppLocale::zh, {}},
                    RuleCase{"SwitchedOff",
                             changed([](auto& r) { r[1] = r[1].copyWith(false); }),
                             AppLocale::zh,
                             {u"~1 ruleEnabled"_s}},
                    RuleCase{"ValueEdited",
                             changed([](auto& r) { r[0] = rule(u"r1"_s, u"z.example"_s); }),
                             AppLocale::zh,
                             {u"~0 value"_s}},
                    RuleCase{"ActionEdited",
                             changed([](auto& r) {
                               // Id, value and enabled state repeat those of r3, so only the
                               // action differs; its label and colour follow from it, which gives
                               // three roles for one edit.
                               r[2] = rule(u"r3"_s, u"c.example"_s, true, CustomRuleAction::block);
                             }),
                             AppLocale::zh,
                             {u"~2 action,actionLabel,actionColor"_s}},
                    RuleCase{"TypeEdited",
                             changed([](auto& r) {
                               // The type is the last parameter, so the enabled state and the
                               // action have to be written out with their default values to reach
                               // it.
                               r[2] = rule(u"r3"_s, u"c.example"_s, true, CustomRuleAction::proxy,
                                           CustomRuleType::domain);
                             }),
                             AppLocale::zh,
                             {u"~2 type,typeLabel"_s}},
                    RuleCase{"Added",
                             changed([](auto& r) { r.append(rule(u"r4"_s, u"d.example"_s)); }),
                             AppLocale::zh,
                             {u"+3:3"_s}},
                    RuleCase{"DeletedInTheMiddle",
                             changed([](auto& r) { r.removeAt(1); }),
                             AppLocale::zh,
                             {u"-1:1"_s}},
                    RuleCase{"LastMovedFirst",
                             changed([](auto& r) { r.move(2, 0); }),
                             AppLocale::zh,
                             {u">2>0"_s}},
                    RuleCase{"AllDeleted", {}, AppLocale::zh, {u"-0:2"_s}},
                    // The labels follow the language; the stored values and the rows stay.
                    RuleCase{"English",
                             kThree,
                             AppLocale::en,
                             {u"~0 typeLabel,actionLabel"_s, u"~1 typeLabel,actionLabel"_s,
                              u"~2 typeLabel,actionLabel"_s}},
                    // A stored list edited by hand may hold an id twice; the rows still match it.
                    RuleCase{"IdTwiceInTheNewList",
                             changed([](auto& r) { r.append(rule(u"r1"_s, u"again.example"_s)); }),
                             AppLocale::zh,
                             {u"+3:3"_s}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbo::test
