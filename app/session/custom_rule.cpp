/*
 * Converts routing rules to and from the JSON text in which they are stored. Encoding writes each
 * rule through toJson; decoding reads each element through fromJson and then drops rules with a
 * blank value. One odd element therefore does not cost the user the rest of the list.
 */
#include "session/custom_rule.h"

#include <exception>
#include <utility>

#include "session/ids.h"

namespace nimbo {

CustomRule::CustomRule(QString id, CustomRuleType type, QString value, CustomRuleAction action,
                       bool enabled)
    : id_(std::move(id)),
      type_(type),
      value_(std::move(value)),
      action_(action),
      enabled_(enabled) {}

CustomRule CustomRule::copyWith(bool enabled) const {
  return CustomRule(id_, type_, value_, action_, enabled);
}

Json CustomRule::toJson() const {
  Json json = Json::object();
  json["id"] = id_.toStdString();
  // The qualification is needed because the member value() hides the free function of that name.
  json["type"] = nimbo::value(type_).toStdString();
  json["value"] = value_.toStdString();
  json["action"] = nimbo::value(action_).toStdString();
  json["enabled"] = enabled_;
  return json;
}

// A generated id is not written back here, so such a rule gets one again at each decoding until
// the list is encoded and stored.
CustomRule CustomRule::fromJson(const Json& json) {
  std::optional<QString> id = optionalText(json, "id");
  const Json& enabled = member(json, "enabled");
  // The screens edit and remove a rule by its id: an empty one is as good as none.
  return CustomRule(id && !id->isEmpty() ? std::move(*id) : generateRuleId(),
                    fromValue<CustomRuleType>(optionalText(json, "type")),
                    optionalText(json, "value").value_or(QString()),
                    fromValue<CustomRuleAction>(optionalText(json, "action")),
                    !(enabled.is_boolean() && !enabled.get<bool>()));
}

QString encodeCustomRules(const QList<CustomRule>& rules) {
  Json array = Json::array();
  for (const CustomRule& rule : rules) array.push_back(rule.toJson());
  // The replace handler substitutes invalid UTF-8, where the default one would throw.
  return QString::fromStdString(array.dump(-1, ' ', false, Json::error_handler_t::replace));
}

QList<CustomRule> decodeCustomRules(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return {};
  QList<CustomRule> rules;
  try {
    // With exceptions off, corrupt text yields a discarded value, which is not an array and so
    // ends at the next check.
    const Json json = Json::parse(text->toStdString(), nullptr, /*allow_exceptions=*/false);
    if (!json.is_array()) return {};
    for (const Json& element : json) {
      // A non-object element is read as {}, whose value is empty, so the check below drops it: [5,
      // {"value": "x"}] gives one rule.
      CustomRule rule = CustomRule::fromJson(element.is_object() ? element : Json::object());
      // Trimming serves only this test; a kept value retains its spaces.
      if (!rule.value().trimmed().isEmpty()) rules.append(std::move(rule));
    }
  } catch (const std::exception&) {
    return {};
  }
  return rules;
}

}  // namespace nimbo
