/*
 * Reads typed values out of parsed JSON and words the complaint when a value has the wrong shape.
 * The typed readers treat a null like a missing value; one of the wrong type ends in a thrown
 * FailureSignal with the Decode stage, so a caller has to catch that to get the failure. The
 * duration and JSON text parsers report by return value instead, an empty string meaning success.
 * Pointers and references handed back lead into the caller's JSON, or to one shared empty array,
 * so that JSON must outlive them and stay unmodified while they are in use.
 */
#include "config_check_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

namespace nimbo::standin {

namespace {

// Static because arrayValue returns a reference: a local array would be gone before the caller
// could loop over it.
const Json& emptyArray() {
  static const Json empty = Json::array();
  return empty;
}

// An empty `where` stands for the root, so no leading dot appears: "" and "log" give "log", while
// "inbounds[0]" and "listen_port" give "inbounds[0].listen_port".
std::string path(const std::string& where, const char* key) {
  return where.empty() ? std::string(key) : where + "." + key;
}

// Being noreturn matters to the readers: they use the value right after a failed type test without
// an else branch.
[[noreturn]] void decodeFail(const std::string& file, const std::string& where,
                             const std::string& what) {
  fail(FailureStage::Decode,
       "decode config at " + file + ": " + (where.empty() ? what : where + ": " + what));
}

// Accepts a null or non-object parent, so the result of one lookup can be passed straight into the
// next without a test between them.
const Json* present(const Json* parent, const char* key) {
  if (!parent || !parent->is_object()) return nullptr;
  auto found = parent->find(key);
  if (found == parent->end() || found->is_null()) return nullptr;
  return &*found;
}

bool readNumber(std::string_view& text) {
  std::size_t digits = 0;
  while (digits < text.size() && std::isdigit(static_cast<unsigned char>(text[digits]))) ++digits;
  std::size_t used = digits;
  std::size_t fraction = 0;
  if (used < text.size() && text[used] == '.') {
    ++used;
    while (used < text.size() && std::isdigit(static_cast<unsigned char>(text[used]))) {
      ++used;
      ++fraction;
    }
  }
  // One side of the dot is enough: "5." and ".5" are read, a lone "." is not. On failure `text` is
  // left as it was.
  if (digits == 0 && fraction == 0) return false;
  text.remove_prefix(used);
  return true;
}

// Strips a unit from the front only and accepts whatever follows, so the caller has to check that
// nothing is left over. Microseconds have three spellings: "us", and an "s" after either the micro
// sign (U+00B5) or the Greek mu (U+03BC), which look alike but differ in bytes.
bool readUnit(std::string_view& text) {
  // Longest first, so "ms" is not read as "m".
  for (std::string_view unit : {"ns", "us", "\xC2\xB5s", "\xCE\xBCs", "ms", "s", "m", "h", "d"}) {
    if (text.substr(0, unit.size()) == unit) {
      text.remove_prefix(unit.size());
      return true;
    }
  }
  return false;
}

}  // namespace

void fail(FailureStage stage, std::string message) {
  throw FailureSignal{ConfigFailure{stage, std::move(message), {}}};
}

std::string deprecationMessage(const Deprecation& note) {
  return std::string(note.description) + " is deprecated in sing-box " + note.since +
         " and will be removed in sing-box " + note.removal +
         ", checkout documentation for migration: " + note.link;
}

bool deprecationAllowed(const Deprecation& note) {
  std::string name = std::string("ENABLE_DEPRECATED_") + note.env;
  const char* value = std::getenv(name.c_str());
  if (!value) return false;
  std::string_view text(value);
  return text == "1" || text == "t" || text == "T" || text == "true" || text == "TRUE" ||
         text == "True";
}

std::string lowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

// Only the member names are lowered, so `key` must be passed in lower case or nothing matches. A
// later spelling that holds null does not displace an earlier one with a value.
const Json* topLevelSection(const Json& root, std::string_view key) {
  if (!root.is_object()) return nullptr;
  const Json* found = nullptr;
  for (const auto& [name, value] : root.items()) {
    // Like the core's decoder: the last of several spellings wins.
    if (lowerCase(name) == key && !value.is_null()) found = &value;
  }
  return found;
}

std::string unknownField(const std::string& key) { return "json: unknown field \"" + key + "\""; }

std::string cannotUnmarshal(const Json& value, const std::string& goType) {
  const char* kind = "value";
  switch (value.type()) {
    case Json::value_t::object:
      kind = "object";
      break;
    case Json::value_t::array:
      kind = "array";
      break;
    case Json::value_t::string:
      kind = "string";
      break;
    case Json::value_t::boolean:
      kind = "bool";
      break;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      kind = "number";
      break;
    default:
      break;
  }
  return std::string("json: cannot unmarshal ") + kind + " into Go value of type " + goType;
}

const Json* objectMember(const Json* value, const std::string& where, const std::string& file) {
  if (!value || value->is_null()) return nullptr;
  if (!value->is_object()) decodeFail(file, where, cannotUnmarshal(*value, "object"));
  return value;
}

// Absent and empty look the same to the caller, which can iterate over the result without a null
// test.
const Json& arrayValue(const Json* value, const std::string& where, const std::string& file) {
  if (!value || value->is_null()) return emptyArray();
  if (!value->is_array()) decodeFail(file, where, cannotUnmarshal(*value, "[]any"));
  return *value;
}

const Json& arrayMember(const Json* parent, const char* key, const std::string& where,
                        const std::string& file) {
  return arrayValue(present(parent, key), path(where, key), file);
}

std::optional<std::string> expectString(const Json* parent, const char* key,
                                        const std::string& where, const std::string& file) {
  const Json* value = present(parent, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) decodeFail(file, path(where, key), cannotUnmarshal(*value, "string"));
  return value->get<std::string>();
}

void expectBool(const Json* parent, const char* key, const std::string& where,
                const std::string& file) {
  const Json* value = present(parent, key);
  if (value && !value->is_boolean()) {
    decodeFail(file, path(where, key), cannotUnmarshal(*value, "bool"));
  }
}

void expectPort(const Json* parent, const char* key, const std::string& where,
                const std::string& file) {
  const Json* value = present(parent, key);
  if (!value) return;
  // The JSON parser stores non-negative integers as unsigned; the signed test below serves values
  // built in code. A float such as 8080.0 passes neither and is refused.
  if (value->is_number_unsigned() && value->get<std::uint64_t>() <= 65535) return;
  if (value->is_number_integer() && value->get<std::int64_t>() >= 0 &&
      value->get<std::int64_t>() <= 65535) {
    return;
  }
  std::string kind = cannotUnmarshal(*value, "uint16");
  // Numbers are quoted in the message, since their kind alone would not explain the refusal: 70000
  // gives "cannot unmarshal number 70000 into Go value of type uint16".
  if (value->is_number())
    kind = "json: cannot unmarshal number " + value->dump() + " into Go value of type uint16";
  decodeFail(file, path(where, key), kind);
}

std::vector<std::string> stringList(const Json* parent, const char* key, const std::string& where,
                                    const std::string& file) {
  const Json* value = present(parent, key);
  std::vector<std::string> result;
  if (!value) return result;
  if (value->is_string()) {
    result.push_back(value->get<std::string>());
    return result;
  }
  if (!value->is_array()) decodeFail(file, path(where, key), cannotUnmarshal(*value, "[]string"));
  for (const Json& item : *value) {
    // The path in the message names the list, not the position of the bad item in it.
    if (!item.is_string()) decodeFail(file, path(where, key), cannotUnmarshal(item, "string"));
    result.push_back(item.get<std::string>());
  }
  return result;
}

bool isIpPrefix(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return false;
  auto address = parseIpAddress(text.substr(0, slash));
  std::string_view bits = text.substr(slash + 1);
  if (!address || bits.empty() || bits.size() > 3) return false;
  int value = 0;
  for (char c : bits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    value = value * 10 + (c - '0');
  }
  return value <= (address->v4 ? 32 : 128);
}

bool isGoDuration(std::string_view text) { return goDurationError(text).empty(); }

// Consumes number and unit pairs until the text is used up: "1h30m" loses "1h", then "30m". A
// single leading sign is dropped first, and only a bare "0" may go without a unit, so "1h30" ends
// in the missing unit message. Messages quote the original text, sign included.
std::string goDurationError(std::string_view original) {
  const std::string quoted = "\"" + std::string(original) + "\"";
  std::string_view text = original;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) text.remove_prefix(1);
  if (text == "0") return {};
  if (text.empty()) return "time: invalid duration " + quoted;
  while (!text.empty()) {
    if (!readNumber(text)) return "time: invalid duration " + quoted;
    // The unit is everything up to the next number, as Go reads it.
    std::size_t end = 0;
    while (end < text.size() && text[end] != '.' &&
           !std::isdigit(static_cast<unsigned char>(text[end]))) {
      ++end;
    }
    if (end == 0) return "time: missing unit in duration " + quoted;
    std::string_view unit = text.substr(0, end);
    std::string_view rest = unit;
    // The known unit must cover the whole stretch: for "5msec" readUnit strips "ms", "ec" remains,
    // and the message reports the unit "msec".
    if (!readUnit(rest) || !rest.empty()) {
      return "time: unknown unit \"" + std::string(unit) + "\" in duration " + quoted;
    }
    text.remove_prefix(end);
  }
  return {};
}

// ": row R, column C" of the byte at offset (0-based), as the core's decoder adds it.
std::string rowAndColumn(const std::string& text, std::size_t offset) {
  // Columns count bytes, not characters. For "{\n  l" and offset 4 the newline at 1 sets lineStart
  // to 2, which gives row 2, column 3.
  std::size_t row = 1;
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++row;
      lineStart = i + 1;
    }
  }
  return ": row " + std::to_string(row) + ", column " + std::to_string(offset - lineStart + 1);
}

// `parsed` is assigned only when parsing succeeds; after a returned complaint it still holds its
// earlier value.
std::string parseJsonText(const std::string& text, Json& parsed) {
  // The core's decoder does not skip a byte order mark; it reads its first byte as U+00EF.
  if (text.rfind("\xEF\xBB\xBF", 0) == 0) {
    return "invalid character '\xC3\xAF' looking for beginning of value" + rowAndColumn(text, 0);
  }
  try {
    // The arguments after the text are: no callback, throw on errors, skip comments.
    parsed = Json::parse(text, nullptr, true, true);
    return {};
  } catch (const Json::parse_error& error) {
    std::string what = error.what();
    // error.byte counts from 1, so 0 names no character and a value past the size means the input
    // ran out. Ruling both out here keeps the index error.byte - 1 below within the text.
    if (what.find("unexpected end of input") != std::string::npos || error.byte == 0 ||
        error.byte > text.size()) {
      return "unexpected EOF";
    }
    unsigned char bad = static_cast<unsigned char>(text[error.byte - 1]);
    std::string shown;
    if (bad >= 0x20 && bad < 0x7f) {
      shown = std::string(1, static_cast<char>(bad));
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", bad);
      shown = hex;
    }
    // The context is picked by searching the JSON library's own message text, so a change in that
    // library's wording would silently fall through to the last choice.
    const char* context = what.find("expected end of input") != std::string::npos
                              ? "after top-level value"
                          : what.find("parsing object key") != std::string::npos
                              ? "looking for beginning of object key string"
                              : "looking for beginning of value";
    return "invalid character '" + shown + "' " + context + rowAndColumn(text, error.byte - 1);
  }
}

// Lists a rule's own tags first, then those of nested rules at any depth, keeping duplicates.
// Values of an unexpected type are skipped rather than reported.
std::vector<std::string> ruleSetReferences(const Json& rule) {
  std::vector<std::string> result;
  if (!rule.is_object()) return result;
  auto add = [&result](const Json& value) {
    if (value.is_string()) result.push_back(value.get<std::string>());
    if (value.is_array()) {
      for (const Json& item : value) {
        if (item.is_string()) result.push_back(item.get<std::string>());
      }
    }
  };
  if (auto found = rule.find("rule_set"); found != rule.end()) add(*found);
  if (auto nested = rule.find("rules"); nested != rule.end() && nested->is_array()) {
    for (const Json& inner : *nested) {
      for (std::string& tag : ruleSetReferences(inner)) result.push_back(std::move(tag));
    }
  }
  return result;
}

// An empty tag counts as none: an entry with "tag": "" at index 2 is called "2".
std::string tagOf(const Json& entry, std::size_t index) {
  auto tag = entry.find("tag");
  if (tag != entry.end() && tag->is_string() && !tag->get<std::string>().empty()) {
    return tag->get<std::string>();
  }
  return std::to_string(index);
}

// An empty result means no server was named, either because the object lacks "server" or because
// the value is neither text nor an object.
std::string resolverTag(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_object()) return value.value("server", std::string());
  return {};
}

}  // namespace nimbo::standin
