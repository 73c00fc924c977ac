// The user's routing rules. Every change saves the whole list through the controller, as the
// desktop client's rule editor does; a value is checked as that editor checks it.
#include <algorithm>

#include "cli/commands.h"
#include "cli/json_views.h"
#include "cli/text_views.h"
#include "core_config/client_config.h"
#include "session/ids.h"

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;

void printRules(CommandContext& context, const QList<CustomRule>& rules, AppLocale locale) {
  if (context.invocation().json) {
    context.console().printJson(rulesJson(rules));
    return;
  }
  for (const QString& line : ruleLines(rules, locale)) context.console().print(line);
}

}  // namespace

QCoro::Task<int> runRules(CommandContext& context) {
  const Invocation& invocation = context.invocation();
  if (invocation.rulesAction == RulesAction::list) {
    // Reading the list needs neither the service nor the controller.
    const AppSession session = co_await context.storedSession();
    printRules(context, session.customRules(), session.locale());
    co_return kExitSuccess;
  }

  std::optional<CustomRule> added;
  if (invocation.rulesAction == RulesAction::add) {
    // The parser fills both for `add`.
    const std::optional<CustomRuleType> type = invocation.ruleType;
    const std::optional<CustomRuleAction> action = invocation.ruleAction;
    if (!type || !action)
      co_return context.usage(u"rules add needs --type, --value and --action"_s);
    if (const auto error = validateCustomRuleValue(*type, invocation.ruleValue)) {
      co_return context.usage(*error);
    }
    added = CustomRule(generateRuleId(), *type, invocation.ruleValue.trimmed(), *action,
                       !invocation.ruleDisabled);
  }

  // The rules live in the preferences; a failed account load does not stand in the way.
  co_await context.load();
  QList<CustomRule> rules = context.state().customRules;
  QString done;
  if (added) {
    rules.append(*added);
    done = context.text().ruleAdded(added->id());
  } else {
    const QString& id = invocation.ruleId;
    const auto found = std::find_if(rules.begin(), rules.end(),
                                    [&](const CustomRule& rule) { return rule.id() == id; });
    if (found == rules.end()) {
      co_await context.finish();
      co_return context.fail(context.text().noSuchRule(id));
    }
    switch (invocation.rulesAction) {
      case RulesAction::remove:
        rules.erase(found);
        done = context.text().ruleRemoved(id);
        break;
      case RulesAction::enable:
        *found = found->copyWith(true);
        done = context.text().ruleEnabled(id);
        break;
      case RulesAction::disable:
        *found = found->copyWith(false);
        done = context.text().ruleDisabled(id);
        break;
      case RulesAction::list:
      case RulesAction::add:
        break;
    }
  }
  co_await context.controller().saveCustomRules(rules);
  co_await context.finish();
  if (invocation.json) {
    printRules(context, context.state().customRules, context.locale());
  } else {
    context.console().print(done);
  }
  co_return kExitSuccess;
}

}  // namespace nimbo::cli
