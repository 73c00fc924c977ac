/*
 * Looks up keys in a value that may be a flag, a text or a map, and converts it to and from JSON.
 * Lookups on a missing key or a non-map fall back to null, so they can be chained without checks.
 */
#include "tunnel_link/channel_value.h"

namespace nimbo::tunnel {

std::string ChannelValue::stringAt(const std::string& key) const {
  const std::string* text = at(key).asString();
  return text ? *text : std::string();
}

const ChannelValue& ChannelValue::at(const std::string& key) const {
  // Static, because a reference to it is returned.
  static const ChannelValue null;
  const Map* map = asMap();
  if (!map) return null;
  auto found = map->find(key);
  return found == map->end() ? null : found->second;
}

bool ChannelValue::contains(const std::string& key) const {
  const Map* map = asMap();
  return map && map->count(key) > 0;
}

nlohmann::ordered_json ChannelValue::toJson() const {
  // Tests the pointer, not the flag, so a stored false stays false.
  if (const bool* flag = asBool()) return *flag;
  if (const std::string* text = asString()) return *text;
  if (const Map* map = asMap()) {
    nlohmann::ordered_json object = nlohmann::ordered_json::object();
    for (const auto& [key, value] : *map) object[key] = value.toJson();
    return object;
  }
  return nullptr;
}

ChannelValue ChannelValue::fromJson(const nlohmann::ordered_json& json) {
  if (json.is_null()) return {};
  if (json.is_boolean()) return json.get<bool>();
  if (json.is_string()) return json.get<std::string>();
  if (json.is_object()) {
    Map map;
    for (const auto& [key, value] : json.items()) map.emplace(key, fromJson(value));
    return map;
  }
  // Numbers and arrays become their JSON text: 42 turns into "42", and toJson then writes a
  // string.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace nimbo::tunnel
