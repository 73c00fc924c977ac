/*
 * Request readers, random tokens and text conversions for the testbed service, written as free
 * functions that share no mutable state. Bad client input is turned into an ApiError with status
 * 400 through invalidRequest, while a failing random generator or digest throws a plain
 * std::runtime_error. The request readers look a member up through one helper, so a JSON null
 * counts as absent for each of them. The token makers draw their bytes from OpenSSL in one place
 * and differ in how they spell them. The time and base64 parsers report malformed text with
 * nullopt and leave the reply to the caller.
 */
#include "support.h"

#include <iconv.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <vector>

namespace nimbo::testbed {

// The base class is initialised first and copies the code, so moving it into code_ afterwards is
// fine. what() therefore gives the code, not the message.
ApiError::ApiError(int status, std::string code, std::string message)
    : std::runtime_error(code),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)) {}

void invalidRequest(const std::string& message) { throw ApiError(400, "invalid_request", message); }

Json parseObjectBody(std::string_view body) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which has to be
  // tested before the type.
  Json parsed = Json::parse(body.begin(), body.end(), nullptr, false);
  if (parsed.is_discarded()) invalidRequest("the body is not JSON");
  if (!parsed.is_object()) invalidRequest("the body must be a JSON object");
  return parsed;
}

namespace {

// The result points into the object, so it is valid only while that object lives and is not
// modified.
const Json* member(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

// Being noreturn, this lets optionalInteger end with a call to it instead of a return.
[[noreturn]] void wrongType(const char* key, const char* expected) {
  invalidRequest(std::string("\"") + key + "\" must be " + expected);
}

}  // namespace

// A wrong type is reported by optionalString before absence is tested here. An empty string counts
// as present.
std::string requireString(const Json& object, const char* key) {
  auto value = optionalString(object, key);
  if (!value) invalidRequest(std::string("\"") + key + "\" is missing");
  return *value;
}

std::optional<std::string> optionalString(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) wrongType(key, "a string");
  return value->get<std::string>();
}

std::optional<bool> optionalBool(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_boolean()) wrongType(key, "true or false");
  return value->get<bool>();
}

// Integers pass too and are converted to double.
std::optional<double> optionalNumber(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_number()) wrongType(key, "a number");
  return value->get<double>();
}

std::optional<std::int64_t> optionalInteger(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (!value) return std::nullopt;
  if (value->is_number_integer()) return value->get<std::int64_t>();
  // A float is accepted when converting it to an integer and back changes nothing: 3.0 gives 3,
  // while 3.5 comes back as 3.0 and is refused.
  if (value->is_number_float()) {
    double number = value->get<double>();
    if (number == static_cast<double>(static_cast<std::int64_t>(number))) {
      return static_cast<std::int64_t>(number);
    }
  }
  wrongType(key, "an integer");
}

// Absence gives a null pointer, an empty array a non-null one. The pointer refers into the request
// object, which must outlive it.
const Json* optionalArray(const Json& object, const char* key) {
  const Json* value = member(object, key);
  if (value && !value->is_array()) wrongType(key, "an array");
  return value;
}

std::string dumpJson(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

std::vector<unsigned char> randomBytes(std::size_t count) {
  std::vector<unsigned char> bytes(count);
  if (count > 0 && RAND_bytes(bytes.data(), static_cast<int>(count)) != 1) {
    throw std::runtime_error("the random number generator failed");
  }
  return bytes;
}

// The high half of each byte comes first and leading zeros stay, so byte 0x0a gives "0a" and the
// length is twice the size.
std::string hex(const unsigned char* data, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text.push_back(kDigits[data[i] >> 4]);
    text.push_back(kDigits[data[i] & 0x0f]);
  }
  return text;
}

}  // namespace

std::string randomHex(std::size_t bytes) {
  auto data = randomBytes(bytes);
  return hex(data.data(), data.size());
}

std::string randomCode(std::size_t length) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  auto data = randomBytes(length);
  std::string code;
  // The alphabet has 32 characters, which divides 256 evenly, so the remainder favours none of
  // them. Changing its length to one that does not divide 256 would skew the codes.
  for (unsigned char byte : data) code.push_back(kAlphabet[byte % kAlphabet.size()]);
  return code;
}

std::string randomUuid() {
  auto data = randomBytes(16);
  // Sets the version 4 and variant bits of a random UUID. A byte 6 of 0xab becomes 0x4b, so the
  // third group starts with 4; a byte 8 of 0xff becomes 0xbf, so the fourth starts with 8, 9, a or
  // b.
  data[6] = static_cast<unsigned char>((data[6] & 0x0f) | 0x40);
  data[8] = static_cast<unsigned char>((data[8] & 0x3f) | 0x80);
  std::string text = hex(data.data(), data.size());
  return text.substr(0, 8) + "-" + text.substr(8, 4) + "-" + text.substr(12, 4) + "-" +
         text.substr(16, 4) + "-" + text.substr(20);
}

std::string randomBase64Url(std::size_t bytes) {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  auto data = randomBytes(bytes);
  std::string text;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (unsigned char byte : data) {
    // Fewer than six bits are pending here, so older bits shifted out at the top have already been
    // written.
    buffer = (buffer << 8) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      text.push_back(kAlphabet[(buffer >> bits) & 0x3f]);
    }
  }
  // Two or four left-over bits are filled with zeros on the right: the single byte 0xff gives
  // "_w", and 32 bytes give 43 characters.
  if (bits > 0) text.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3f]);
  return text;
}

std::string passwordHash(const std::string& salt, const std::string& password) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  // Salt, colon and password are hashed in this order; changing it would make stored hashes stop
  // matching.
  std::string input = salt + ":" + password;
  if (EVP_Digest(input.data(), input.size(), digest.data(), &size, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return hex(digest.data(), size);
}

std::string isoTime(Clock::time_point when) {
  std::time_t seconds = Clock::to_time_t(when);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

std::optional<Clock::time_point> parseIsoTime(const std::string& text) {
  std::tm parts{};
  const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
  if (!end) {
    // The failed attempt may have filled some fields, so they are cleared; a date alone then means
    // midnight.
    parts = {};
    end = strptime(text.c_str(), "%Y-%m-%d", &parts);
    if (!end) return std::nullopt;
  }
  std::string_view rest(end);
  if (!rest.empty() && rest.front() == '.') {  // fractional seconds are ignored
    rest.remove_prefix(1);
    while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') rest.remove_prefix(1);
  }
  // Offsets such as "+08:00" are refused, and so is "2025-01-31T08:00", where the date format
  // leaves "T08:00" over.
  if (!rest.empty() && rest != "Z") return std::nullopt;
  // timegm reads the fields as UTC, whatever the time zone of the machine.
  return Clock::from_time_t(timegm(&parts));
}

std::string trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  auto last = text.find_last_not_of(kSpace);
  return std::string(text.substr(first, last - first + 1));
}

std::string toLower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    // Only ASCII letters change, so the bytes of multi-byte UTF-8 characters stay intact.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::optional<std::string> decodeBase64(std::string_view text) {
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  while (!text.empty() && text.back() == '=') text.remove_suffix(1);
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    int v = value(c);
    if (v < 0) return std::nullopt;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      // "QQ" yields 12 bits: the upper eight are 65, the letter A, and the other four are never
      // written.
      out.push_back(static_cast<char>((buffer >> bits) & 0xff));
    }
  }
  if (bits >= 6) return std::nullopt;  // a single dangling character
  return out;
}

std::string encodeCharset(const std::string& utf8, const std::string& charset) {
  iconv_t converter = iconv_open(charset.c_str(), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    invalidRequest("unknown charset \"" + charset + "\"");
  }
  // Four output bytes per input byte, with some to spare, because a full buffer would also make
  // iconv fail and be reported as unwritable text.
  std::string out(utf8.size() * 4 + 16, '\0');
  char* in = const_cast<char*>(utf8.data());
  std::size_t inLeft = utf8.size();
  char* outPtr = out.data();
  std::size_t outLeft = out.size();
  std::size_t result = iconv(converter, &in, &inLeft, &outPtr, &outLeft);
  // Closed before the result is examined, since invalidRequest throws and would leak the
  // converter.
  iconv_close(converter);
  if (result == static_cast<std::size_t>(-1)) {
    invalidRequest("the body cannot be written in charset \"" + charset + "\"");
  }
  // iconv lowers outLeft by what it wrote: "é" takes two bytes, so the buffer has 24; latin1 uses
  // one, 23 remain and the text is cut to one byte.
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace nimbo::testbed
