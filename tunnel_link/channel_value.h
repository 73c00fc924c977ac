// The values that cross the runner's tunnel channel: null, booleans, strings and maps with string
// keys. The runner's toolkit adapter converts them to and from its own method-channel values.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <variant>

namespace nimbo::tunnel {

class ChannelValue {
 public:
  using Map = std::map<std::string, ChannelValue>;

  ChannelValue() = default;
  ChannelValue(std::nullptr_t) {}
  ChannelValue(bool value) : value_(value) {}
  ChannelValue(std::string value) : value_(std::move(value)) {}
  ChannelValue(const char* value) : value_(std::string(value)) {}
  ChannelValue(Map value) : value_(std::move(value)) {}

  bool isNull() const { return std::holds_alternative<std::monostate>(value_); }
  bool isBool() const { return std::holds_alternative<bool>(value_); }
  bool isString() const { return std::holds_alternative<std::string>(value_); }
  bool isMap() const { return std::holds_alternative<Map>(value_); }

  // The value, or null when it holds another kind.
  const bool* asBool() const { return std::get_if<bool>(&value_); }
  const std::string* asString() const { return std::get_if<std::string>(&value_); }
  const Map* asMap() const { return std::get_if<Map>(&value_); }

  // The string held under `key` of a map; empty when this is no map, the key is missing or its
  // value is no string.
  std::string stringAt(const std::string& key) const;
  // The member `key` of a map, or null.
  const ChannelValue& at(const std::string& key) const;
  bool contains(const std::string& key) const;

  bool operator==(const ChannelValue&) const = default;

  // JSON form: null, true/false, strings, objects. Any other JSON value (numbers, arrays) has no
  // channel form and becomes its JSON text.
  nlohmann::ordered_json toJson() const;
  static ChannelValue fromJson(const nlohmann::ordered_json& json);

 private:
  std::variant<std::monostate, bool, std::string, Map> value_;
};

}  // namespace nimbo::tunnel
