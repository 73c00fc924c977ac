/*
 * Turns a prompt's kind and subject into dialog words in the requested language, filled in the
 * order title, text, reject label, accept label.
 */
#include "controller/user_prompts.h"

#include "text/app_text.h"

namespace nimbo {

PromptWords promptWords(const Prompt& prompt, AppLocale locale) {
  const AppText text(locale);
  switch (prompt.kind) {
    case Prompt::Kind::sessionExpired:
      return {text.loginExpiredTitle(), text.loginExpiredBody(), text.billingLater(),
              text.logout()};
    case Prompt::Kind::revokeDevice:
      // Revoking this computer ends its connection, which the question says instead of its name.
      return {text.revokeDevice(),
              prompt.subject ? text.revokeDeviceQuestion(*prompt.subject)
                             : text.revokeCurrentDeviceWarning(),
              text.cancel(), text.revokeConfirm()};
    case Prompt::Kind::billing: {
      // Without a subject the billing texts are still looked up, with a null string as the state.
      const QString state = prompt.subject.value_or(QString());
      return {text.billingAlertTitle(state), text.billingAlertBody(state), text.billingLater(),
              text.billingOpenPlans()};
    }
  }
  // Reached only when kind holds none of the enumerators; all four texts are then empty.
  return {};
}

}  // namespace nimbo
