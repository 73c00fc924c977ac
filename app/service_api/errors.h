// Typed failures of the service client. Every one carries a what() text: the platform's
// own wording for transport and parse failures, a fixed form for the service's error replies.
#pragma once

#include <QString>
#include <stdexcept>
#include <string>

namespace nimbo {

// A reply outside 200..299: the HTTP status and the reply's "error" member
// ("request_failed" when it has none). what() is "ApiException(<status>, <error>)".
class ApiException : public std::runtime_error {
 public:
  ApiException(int statusCode, QString error);
  int statusCode() const { return statusCode_; }
  const QString& error() const { return error_; }

 private:
  int statusCode_;
  QString error_;
};

// No complete reply within the request's time limit.
class RequestTimeout : public std::runtime_error {
 public:
  explicit RequestTimeout(int limitMs);
  int limitMs() const { return limitMs_; }

 private:
  int limitMs_;
};

// Connection, name resolution, TLS or protocol failure of the HTTP stack; what() is its text.
class NetworkError : public std::runtime_error {
 public:
  explicit NetworkError(const QString& message);
};

// A reply body that is not JSON; what() is the parser's text.
class JsonParseError : public std::runtime_error {
 public:
  explicit JsonParseError(const std::string& message);
};

}  // namespace nimbo
