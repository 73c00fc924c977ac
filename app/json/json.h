// Json alias and the lenient readers used wherever the service's replies or a core
// configuration are read: a member of the wrong type counts as absent, never as an error.
#pragma once

#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace nimbo {

using Json = nlohmann::ordered_json;

// Integer part of a number (cut toward zero); other values are read as text and parsed as a
// decimal integer. 0 when nothing parses.
std::int64_t asInt(const Json& value);
// Like asInt, but none where asInt would fall back to 0 because nothing parsed (and for null).
std::optional<std::int64_t> asOptionalInt(const Json& value);
// A number read leniently, as the integer a strict reader would need: an integer as it is, another
// number by its integer part (8388.9 gives 8388), text of a decimal integer ("443") by its value.
// None for anything else (text that is not a number, a bool, a list, null, an infinite number).
std::optional<std::int64_t> asWholeNumber(const Json& value);
// A number's value; other values are read as text and parsed as a decimal number; 0 otherwise.
double asDouble(const Json& value);
// A copy of the value when it is an object, otherwise an empty object.
Json asMap(const Json& value);
// The value when it is an array, otherwise an empty array.
Json asList(const Json& value);

// The text form of a value: strings as they are, numbers and booleans in their usual printed
// form (5 -> "5", 1.0 -> "1.0", true -> "true"), null -> "null", containers as "{k: v}"/"[a, b]".
QString textOf(const Json& value);
std::string textOfUtf8(const Json& value);
// The member `key` of an object as text; none when the value is no object, the member is
// missing or null.
std::optional<QString> optionalText(const Json& object, std::string_view key);
// optionalText, with a default for missing members.
QString textOr(const Json& object, std::string_view key, const QString& fallback);
// The member `key` of an object, or null when the value is no object or has no such member.
const Json& member(const Json& object, std::string_view key);

// Shortest round-trip text of a double as the service's own tooling prints it
// ("1.0", "0.1", "1e+21", "1e-7").
std::string formatDouble(double value);

}  // namespace nimbo
