/*
 * Shows the custom rules and turns each edit into a save of the whole list. An edit reads the
 * current rules from the backend's state, builds a new list with the settings_view helpers and
 * hands it to save(), which performs the action. The rows are not touched by the edit itself; they
 * follow when update() runs with the new state.
 */
#include "ui/rule_section.h"

#include "ui/client_bridge.h"
#include "ui/notifying.h"

namespace nimbo {

RuleListModel::RuleListModel(QObject* parent)
    : KeyedListModel<RuleTileView>(
          {
              {"ruleId", [](const RuleTileView& row) -> QVariant { return row.id; }},
              {"value", [](const RuleTileView& row) -> QVariant { return row.value; }},
              {"type", [](const RuleTileView& row) -> QVariant { return row.type; }},
              {"typeLabel", [](const RuleTileView& row) -> QVariant { return row.typeLabel; }},
              {"action", [](const RuleTileView& row) -> QVariant { return row.action; }},
              {"actionLabel", [](const RuleTileView& row) -> QVariant { return row.actionLabel; }},
              {"actionColor", [](const RuleTileView& row) -> QVariant { return row.actionColor; }},
              {"ruleEnabled", [](const RuleTileView& row) -> QVariant { return row.enabled; }},
          },
          parent) {}

CustomRuleSection::CustomRuleSection(ClientBridge& client, QObject* parent)
    : QObject(parent), client_(&client) {}

void CustomRuleSection::update(const ClientState& state, const AppText& text) {
  const RuleSectionView view = ruleSectionView(state.customRules, text);
  // The rows first: a binding woken by the summary already sees the new list.
  rules_.update(view.rules);
  assignAndNotify(this, summary_, view.summary, &CustomRuleSection::summaryChanged);
  // The choices depend only on the language, so they are rebuilt only when it changes. The empty
  // optional differs from every locale, so the first update fills them too.
  if (optionsLocale_ != text.locale()) {
    optionsLocale_ = text.locale();
    typeOptions_ = ruleTypeOptions(text);
    actionOptions_ = ruleActionOptions(text);
    Q_EMIT optionsChanged();
  }
}

void CustomRuleSection::save(QList<CustomRule> rules) {
  client_->perform(actions::SaveCustomRules{std::move(rules)});
}

void CustomRuleSection::setRuleEnabled(const QString& id, bool enabled) {
  const QList<CustomRule>& rules = client_->backend().state().customRules;
  for (const CustomRule& rule : rules) {
    if (rule.id() == id) {
      // An unknown id, or a rule already in the wanted state, causes no save.
      if (rule.enabled() != enabled) save(withRuleReplaced(rules, rule.copyWith(enabled)));
      return;
    }
  }
}

void CustomRuleSection::deleteRule(const QString& id) {
  save(withoutRule(client_->backend().state().customRules, id));
}

QString CustomRuleSection::saveRule(const QString& editedId, const QString& type,
                                    const QString& value, const QString& action, bool enabled) {
  // The empty id becomes nullopt, which later decides twice: a new id is generated, and the rule
  // is appended instead of replaced.
  const std::optional<QString> edited =
      editedId.isEmpty() ? std::nullopt : std::optional<QString>(editedId);
  const RuleEditorOutcome outcome =
      ruleFromEditor(edited, fromValue<CustomRuleType>(type), value,
                     fromValue<CustomRuleAction>(action), enabled, client_->appText());
  // Leaves before the list is read, so a refused value cannot reach save().
  if (!outcome.rule) return outcome.error;
  // A copy, so that the append below does not alter the backend's state.
  QList<CustomRule> rules = client_->backend().state().customRules;
  if (edited) {
    rules = withRuleReplaced(rules, *outcome.rule);
  } else {
    rules.append(*outcome.rule);
  }
  save(std::move(rules));
  return {};
}

}  // namespace nimbo
