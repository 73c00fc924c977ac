// What the Settings tab and the Connect tab's connection-mode section show, and the rule list
// changes of the custom rule section.
#pragma once

#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>
#include <optional>

#include "controller/client_state.h"
#include "session/custom_rule.h"
#include "text/app_text.h"

namespace nimbo {

// The version the settings card shows, e.g. "2.68.1".
QString shownAppVersion();

// `noRules` without rules, otherwise `rulesEnabled` of the enabled ones and all.
QString ruleSummary(const QList<CustomRule>& rules, const AppText& text = AppText());

// The editor's value field for a rule type: its label and its hint.
QString ruleValueLabel(CustomRuleType type, const AppText& text = AppText());
QString ruleValueHint(CustomRuleType type);
// The colour of an action's chip as "#RRGGBB": teal, blue or red.
QString ruleActionColor(CustomRuleAction action);

// The rule list changes of the rule section; each gives the whole new list, in order.
// Every rule with the given rule's id replaced by it.
QList<CustomRule> withRuleReplaced(const QList<CustomRule>& rules, const CustomRule& rule);
// Without the rules of that id.
QList<CustomRule> withoutRule(const QList<CustomRule>& rules, const QString& id);

// What the editor's save makes of its fields: the edited rule's id (a new one when adding), the
// value trimmed of surrounding white space and nothing else changed. None with the validator's
// message when the value is not acceptable for the type.
struct RuleEditorOutcome {
  std::optional<CustomRule> rule;
  QString error;
};
RuleEditorOutcome ruleFromEditor(const std::optional<QString>& editedId, CustomRuleType type,
                                 const QString& value, CustomRuleAction action, bool enabled,
                                 const AppText& text = AppText());

// One row of the rule section; type and action as their stored texts.
struct RuleTileView {
  QString id;
  QString value;
  QString type;
  QString typeLabel;
  QString action;
  QString actionLabel;
  QString actionColor;
  bool enabled = false;

  bool operator==(const RuleTileView&) const = default;
};

struct RuleSectionView {
  QString summary;
  QList<RuleTileView> rules;
};

RuleSectionView ruleSectionView(const QList<CustomRule>& rules, const AppText& text = AppText());
// The editor's choices: value, label (and for types fieldLabel, hint), in display order.
QVariantList ruleTypeOptions(const AppText& text = AppText());
QVariantList ruleActionOptions(const AppText& text = AppText());
// The connection-mode segments: value, label, icon.
QVariantList connectionModeOptions(const AppText& text);

}  // namespace nimbo
