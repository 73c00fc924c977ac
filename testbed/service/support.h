// Small helpers shared by the testbed service: the JSON alias, the error every handler may
// throw, readers of request members, random tokens, password hashing and time texts.
#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbo::testbed {

using Json = nlohmann::ordered_json;
using Clock = std::chrono::system_clock;

// An error reply: the handler stops and the client gets {"error": code} with this status.
// `message` is added as a "message" member when it is not empty.
class ApiError : public std::runtime_error {
 public:
  ApiError(int status, std::string code, std::string message = {});

  int status() const { return status_; }
  const std::string& code() const { return code_; }
  const std::string& message() const { return message_; }

 private:
  int status_;
  std::string code_;
  std::string message_;
};

// 400 {"error":"invalid_request","message":...}.
[[noreturn]] void invalidRequest(const std::string& message);

// Parses a request body that must be a JSON object; anything else is an invalid request.
Json parseObjectBody(std::string_view body);

// Member readers for request objects. A present member of the wrong type is an invalid
// request; `require*` also refuse a missing (or null) member.
std::string requireString(const Json& object, const char* key);
std::optional<std::string> optionalString(const Json& object, const char* key);
std::optional<bool> optionalBool(const Json& object, const char* key);
std::optional<double> optionalNumber(const Json& object, const char* key);
std::optional<std::int64_t> optionalInteger(const Json& object, const char* key);
const Json* optionalArray(const Json& object, const char* key);

// JSON text of a value; invalid UTF-8 in strings is replaced rather than thrown on.
std::string dumpJson(const Json& value);

std::string randomHex(std::size_t bytes);
// Random text of `length` characters from an alphabet without look-alike letters.
std::string randomCode(std::size_t length);
std::string randomUuid();
// Unpadded base64url of random bytes (the form of x25519 public keys in core configurations).
std::string randomBase64Url(std::size_t bytes);

// Hex SHA-256 of salt and password.
std::string passwordHash(const std::string& salt, const std::string& password);

// "2025-01-31T08:00:00Z".
std::string isoTime(Clock::time_point when);
std::optional<Clock::time_point> parseIsoTime(const std::string& text);

std::string trim(std::string_view text);
std::string toLower(std::string_view text);

// Standard base64 (padding optional); nullopt for a malformed text.
std::optional<std::string> decodeBase64(std::string_view text);

// Converts UTF-8 text into `charset` (iconv names such as "gbk", "latin1"); throws ApiError
// (invalid_request) when the charset is unknown or the text cannot be represented.
std::string encodeCharset(const std::string& utf8, const std::string& charset);

}  // namespace nimbo::testbed
