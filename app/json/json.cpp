/*
 * Reads JSON values leniently and prints them as text. asOptionalInt and asDouble take numbers
 * directly and send other non-null values, rendered by textOfUtf8, through decimal parsers that
 * trim the text and then need all of it to match. Rendering walks a value recursively and leaves
 * doubles to formatDouble. Lookups by key go through member, which answers with a shared null for
 * what is absent, so callers can read without checking types first.
 */
#include "json/json.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <limits>

namespace nimbo {
namespace {

// The result is a view into the caller's text and must not outlive it.
std::string_view trimmed(std::string_view text) {
  const auto isSpace = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The sign is taken off first and the digits are read as unsigned, which leaves room for the
// magnitude of the smallest int64. Empty text, a lone sign and values outside int64 give none.
std::optional<std::int64_t> parseDecimalInt(std::string_view text) {
  text = trimmed(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  std::uint64_t magnitude = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // The digits must reach the end of the text: "443" parses, while "443x" and "12.5" give none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // The magnitude 9223372036854775808 is one more than int64 can hold as a positive number, so
    // the minimum is returned directly instead of by negating.
    return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                 : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Checks the form before from_chars sees the text, since from_chars would also take spellings such
// as "inf" and would stop quietly after the 1 in "1e". "5.", ".5" and "-1.5e3" pass; ".", "1e" and
// the empty text do not.
bool isDecimalNumberText(std::string_view text) {
  std::size_t i = 0;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    std::size_t expDigits = 0;
    while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) ++i, ++expDigits;
    if (expDigits == 0) return false;
  }
  return i == text.size();
}

std::optional<double> parseDecimalDouble(std::string_view text) {
  text = trimmed(text);
  // These are the spellings formatDouble writes, so its output can be read back. Case matters.
  if (text == "NaN") return std::numeric_limits<double>::quiet_NaN();
  if (text == "Infinity" || text == "+Infinity") return std::numeric_limits<double>::infinity();
  if (text == "-Infinity") return -std::numeric_limits<double>::infinity();
  if (!isDecimalNumberText(text)) return std::nullopt;
  std::string_view digits = text;
  // from_chars accepts a leading minus but no plus.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  double result = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), result);
  if (ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone on overflow; mirror strtod's saturation.
    const bool negative = digits.front() == '-';
    const auto exponentAt = digits.find_first_of("eE");
    const bool tiny = exponentAt != std::string_view::npos && digits[exponentAt + 1] == '-';
    if (tiny) return negative ? -0.0 : 0.0;
    return negative ? -std::numeric_limits<double>::infinity()
                    : std::numeric_limits<double>::infinity();
  }
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return result;
}

// Casting a double outside int64's range is undefined in C++, so NaN becomes 0 and large values
// stop at the nearest limit.
std::int64_t truncateToInt(double value) {
  if (std::isnan(value)) return 0;
  // This literal has no exact double and rounds up to 2^63. What passes both tests below lies
  // strictly between -2^63 and 2^63 and can be cast.
  constexpr double kLimit = 9223372036854775807.0;
  if (value >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (value <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(std::trunc(value));
}

// Strings and keys are written without quotes or escapes, so the result is for display or parsing
// of single values and is not JSON: {"a": ["x", 1.0]} becomes {a: [x, 1.0]}.
void appendText(std::string& out, const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      out += "null";
      return;
    case Json::value_t::boolean:
      out += value.get<bool>() ? "true" : "false";
      return;
    case Json::value_t::string:
      out += value.get_ref<const std::string&>();
      return;
    case Json::value_t::number_integer:
      out += std::to_string(value.get<std::int64_t>());
      return;
    case Json::value_t::number_unsigned:
      out += std::to_string(value.get<std::uint64_t>());
      return;
    case Json::value_t::number_float:
      out += formatDouble(value.get<double>());
      return;
    case Json::value_t::array: {
      out += '[';
      bool first = true;
      for (const auto& element : value) {
        if (!first) out += ", ";
        first = false;
        appendText(out, element);
      }
      out += ']';
      return;
    }
    case Json::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [key, element] : value.items()) {
        if (!first) out += ", ";
        first = false;
        out += key;
        out += ": ";
        appendText(out, element);
      }
      out += '}';
      return;
    }
    // These kinds have no text form and add nothing.
    case Json::value_t::binary:
    case Json::value_t::discarded:
      return;
  }
}

const Json& nullJson() {
  // Static, so that the references member returns to it stay valid.
  static const Json kNull;
  return kNull;
}

}  // namespace

std::optional<std::int64_t> asOptionalInt(const Json& value) {
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return u > kMax ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(u);
  }
  // A NaN gives 0 here rather than none.
  if (value.is_number_float()) return truncateToInt(value.get<double>());
  if (value.is_null()) return std::nullopt;
  // Text goes through the integer parser, so the string "12.9" gives none although the number 12.9
  // gives 12. A bool renders as "true" or "false" and gives none too.
  return parseDecimalInt(textOfUtf8(value));
}

std::int64_t asInt(const Json& value) { return asOptionalInt(value).value_or(0); }

std::optional<std::int64_t> asWholeNumber(const Json& value) {
  if (value.is_number_integer() || value.is_number_unsigned()) return asOptionalInt(value);
  if (value.is_number_float()) {
    const double number = value.get<double>();
    constexpr double kLimit = 9223372036854774784.0;  // largest double below 2^63
    if (!std::isfinite(number) || std::abs(number) >= kLimit) return std::nullopt;
    return static_cast<std::int64_t>(std::trunc(number));
  }
  // Only strings are parsed here; a list or a bool is refused without being rendered first.
  if (value.is_string()) return parseDecimalInt(value.get_ref<const std::string&>());
  return std::nullopt;
}

double asDouble(const Json& value) {
  if (value.is_number()) return value.get<double>();
  if (value.is_null()) return 0;
  return parseDecimalDouble(textOfUtf8(value)).value_or(0);
}

Json asMap(const Json& value) { return value.is_object() ? value : Json::object(); }

Json asList(const Json& value) { return value.is_array() ? value : Json::array(); }

std::string textOfUtf8(const Json& value) {
  std::string out;
  appendText(out, value);
  return out;
}

QString textOf(const Json& value) { return QString::fromStdString(textOfUtf8(value)); }

// The reference points into object or at the shared null, so it must not be kept longer than
// object lives or across changes to it.
const Json& member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullJson();
  const auto it = object.find(key);
  return it == object.end() ? nullJson() : *it;
}

// A member that is explicitly null counts as missing, whereas an empty string is returned as text.
std::optional<QString> optionalText(const Json& object, std::string_view key) {
  const Json& value = member(object, key);
  if (value.is_null()) return std::nullopt;
  return textOf(value);
}

QString textOr(const Json& object, std::string_view key, const QString& fallback) {
  return optionalText(object, key).value_or(fallback);
}

// Splits the number into its digits and decimal exponent, then places the point itself. Plain
// notation is used for n from -5 to 21 and an exponent outside that.
std::string formatDouble(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  if (value == 0) return std::signbit(value) ? "-0.0" : "0.0";

  // Shortest round-trip digits and decimal exponent: value = 0.d1d2...dk * 10^n.
  char buffer[64];
  const auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, std::abs(value), std::chars_format::scientific);
  (void)ec;
  const std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
  const auto ePos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, ePos)) {
    if (c != '.') digits += c;
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  int exponent = 0;
  // The plus sign is skipped because from_chars does not accept one; a minus is read as part of
  // the number.
  std::from_chars(sci.data() + ePos + 1 + (sci[ePos + 1] == '+' ? 1 : 0), sci.data() + sci.size(),
                  exponent);
  // Scientific form has one digit before the point, hence the one added: 1234.5 is 1.2345e+03, so
  // the digits are 12345, n is 4 and k is 5.
  const int n = exponent + 1;
  const int k = static_cast<int>(digits.size());

  std::string out = value < 0 ? "-" : "";
  // Whole numbers are filled with zeros and keep ".0" to show they are doubles: 1500 has digits 15
  // and n = 4, giving "1500.0".
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
    out += ".0";
  } else if (0 < n && n <= 21) {
    // The point falls inside the digits: 12345 with n = 4 gives "1234.5".
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    // 0.001 has n = -2, so two zeros follow the point before the digit 1.
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    // 1e21 has n = 22 and prints as "1e+21"; 1e-7 has n = -6 and prints as "1e-7".
    out += digits.substr(0, 1);
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += 'e';
    out += n - 1 >= 0 ? "+" : "-";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

}  // namespace nimbo
