/*
 * Works out the texts, colours and option lists of the settings from rules, enums and the current
 * language, and holds the pure list operations behind rule editing. Nothing here keeps state: each
 * function builds a new value from its arguments. The value texts in the rows and in the option
 * lists come from the same value() conversion, so an editor can match a row's type or action to
 * its choice.
 */
#include "ui/settings_view.h"

#include <algorithm>

#include "core_config/client_config.h"
#include "nimbo/build_settings.h"
#include "session/ids.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

QString shownAppVersion() {
  // The length is passed along, so the text need not end in a zero byte.
  return QString::fromUtf8(build::kAppVersionShown.data(),
                           static_cast<qsizetype>(build::kAppVersionShown.size()));
}

QString ruleSummary(const QList<CustomRule>& rules, const AppText& text) {
  if (rules.isEmpty()) return text.noRules();
  const auto enabled =
      std::count_if(rules.begin(), rules.end(), [](const CustomRule& r) { return r.enabled(); });
  // With three rules of which two are on, this gives rulesEnabled(2, 3).
  return text.rulesEnabled(static_cast<int>(enabled), static_cast<int>(rules.size()));
}

QString ruleValueLabel(CustomRuleType type, const AppText& text) {
  return text.message(label(type));
}

QString ruleValueHint(CustomRuleType type) {
  switch (type) {
    case CustomRuleType::domainSuffix:
      return u"example.com"_s;
    case CustomRuleType::domain:
      return u"api.example.com"_s;
    case CustomRuleType::ipCidr:
      return u"8.8.8.0/24"_s;
  }
  // Reached only by a type without a case above, which then has an empty hint.
  return {};
}

QString ruleActionColor(CustomRuleAction action) {
  switch (action) {
    case CustomRuleAction::proxy:
      return u"#0F766E"_s;
    case CustomRuleAction::direct:
      return u"#2563EB"_s;
    case CustomRuleAction::block:
      return u"#DC2626"_s;
  }
  // A value outside the three cases gets the same teal as proxy.
  return u"#0F766E"_s;
}

QList<CustomRule> withRuleReplaced(const QList<CustomRule>& rules, const CustomRule& rule) {
  QList<CustomRule> result;
  result.reserve(rules.size());
  // The id alone decides and the position is kept: a, b, c with a new b gives a, new b, c. Without
  // a match the result equals the input, so this never adds a rule.
  for (const CustomRule& current : rules) result.append(current.id() == rule.id() ? rule : current);
  return result;
}

QList<CustomRule> withoutRule(const QList<CustomRule>& rules, const QString& id) {
  QList<CustomRule> result;
  result.reserve(rules.size());
  for (const CustomRule& current : rules) {
    // Every rule with the id is dropped, not just the first, and the others keep their order.
    if (current.id() != id) result.append(current);
  }
  return result;
}

RuleEditorOutcome ruleFromEditor(const std::optional<QString>& editedId, CustomRuleType type,
                                 const QString& value, CustomRuleAction action, bool enabled,
                                 const AppText& text) {
  RuleEditorOutcome outcome;
  // The validator sees the value as typed; trimming comes only after it has passed. On an error
  // the rule stays empty, which is what callers test.
  if (const std::optional<QString> error = validateCustomRuleValue(type, value)) {
    outcome.error = text.message(*error);
    return outcome;
  }
  // The argument of value_or is evaluated in any case, so an id is generated during an edit too
  // and then discarded.
  outcome.rule.emplace(editedId.value_or(generateRuleId()), type, value.trimmed(), action, enabled);
  return outcome;
}

RuleSectionView ruleSectionView(const QList<CustomRule>& rules, const AppText& text) {
  RuleSectionView view{.summary = ruleSummary(rules, text), .rules = {}};
  view.rules.reserve(rules.size());
  for (const CustomRule& rule : rules) {
    // Type and action are given twice, as the stored text for logic and as the translated label
    // for display.
    view.rules.append({.id = rule.id(),
                       .value = rule.value(),
                       .type = value(rule.type()),
                       .typeLabel = text.message(label(rule.type())),
                       .action = value(rule.action()),
                       .actionLabel = text.message(label(rule.action())),
                       .actionColor = ruleActionColor(rule.action()),
                       .enabled = rule.enabled()});
  }
  return view;
}

QVariantList ruleTypeOptions(const AppText& text) {
  QVariantList options;
  // The order of members() is the display order. A new type also needs a case in ruleValueHint, or
  // its hint is empty.
  for (const CustomRuleType type : members<CustomRuleType>()) {
    options.append(QVariantMap{{u"value"_s, value(type)},
                               {u"label"_s, text.message(label(type))},
                               {u"fieldLabel"_s, ruleValueLabel(type, text)},
                               {u"hint"_s, ruleValueHint(type)}});
  }
  return options;
}

QVariantList ruleActionOptions(const AppText& text) {
  QVariantList options;
  for (const CustomRuleAction action : members<CustomRuleAction>()) {
    options.append(QVariantMap{{u"value"_s, value(action)},
                               {u"label"_s, text.message(label(action))},
                               {u"color"_s, ruleActionColor(action)}});
  }
  return options;
}

QVariantList connectionModeOptions(const AppText& text) {
  QVariantList options;
  for (const ConnectionMode mode : members<ConnectionMode>()) {
    // Only localProxy has an icon of its own; any other mode gets the lock.
    options.append(
        QVariantMap{{u"value"_s, value(mode)},
                    {u"label"_s, text.connectionModeLabel(mode)},
                    {u"icon"_s, mode == ConnectionMode::localProxy ? u"lan"_s : u"lock"_s}});
  }
  return options;
}

}  // namespace nimbo
