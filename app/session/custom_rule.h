// A routing rule the user added: traffic matching a domain, a domain suffix or an address range
// goes through the proxy, directly, or nowhere. Rules are kept in the preferences as a JSON array.
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "json/json.h"
#include "vocabulary/enums.h"

namespace nimbo {

class CustomRule {
 public:
  CustomRule(QString id, CustomRuleType type, QString value, CustomRuleAction action,
             bool enabled = true);

  const QString& id() const { return id_; }
  CustomRuleType type() const { return type_; }
  const QString& value() const { return value_; }
  CustomRuleAction action() const { return action_; }
  bool enabled() const { return enabled_; }

  // The same rule with the given enabled flag.
  CustomRule copyWith(bool enabled) const;

  // {"id", "type", "value", "action", "enabled"}, the enumerations as their stored texts.
  Json toJson() const;
  // Lenient: a non-text member is read as its text; a missing id gets a fresh generated one;
  // the rule is enabled unless "enabled" is exactly false. Never throws.
  static CustomRule fromJson(const Json& json);

  bool operator==(const CustomRule&) const = default;

 private:
  QString id_;
  CustomRuleType type_;
  QString value_;
  CustomRuleAction action_;
  bool enabled_;
};

// The JSON text of the array of the rules, in list order.
QString encodeCustomRules(const QList<CustomRule>& rules);
// The rules of a stored text. Never throws: none, an empty or a corrupt text, or anything but a
// JSON array gives no rules; rules whose value is blank are dropped.
QList<CustomRule> decodeCustomRules(const std::optional<QString>& text);

}  // namespace nimbo
