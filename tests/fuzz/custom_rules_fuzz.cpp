// The user's routing rules as the preferences store them: decoding must never fail, what it
// gives must survive a store and a reload unchanged, and a value the rule editor accepts must
// still be accepted once normalised for the core.

#include <QString>
#include <cstddef>
#include <cstdint>

#include "core_config/client_config.h"
#include "fuzz_check.h"
#include "session/custom_rule.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const QString text =
      QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QList<nimbo::CustomRule> rules = nimbo::decodeCustomRules(text);

  const QString stored = nimbo::encodeCustomRules(rules);
  FUZZ_CHECK(nimbo::decodeCustomRules(stored) == rules, stored.toStdString());

  for (const nimbo::CustomRule& rule : rules) {
    FUZZ_CHECK(!rule.value().trimmed().isEmpty(), "a blank rule was kept");
    FUZZ_CHECK(!rule.id().isEmpty(), "a rule without an id");
    const QString normalized = nimbo::normalizeRuleValue(rule);
    const nimbo::CustomRule written(rule.id(), rule.type(), normalized, rule.action());
    FUZZ_CHECK(nimbo::normalizeRuleValue(written) == normalized, normalized.toStdString());
    if (!nimbo::validateCustomRuleValue(rule.type(), rule.value())) {
      FUZZ_CHECK(!nimbo::validateCustomRuleValue(rule.type(), normalized),
                 "an accepted value refused once normalised: " + normalized.toStdString());
    }
  }
  const nimbo::Json routeRules = nimbo::customRulesToRouteRules(rules);
  FUZZ_CHECK(routeRules.size() <= static_cast<std::size_t>(rules.size()), "extra route rules");
  return 0;
}
