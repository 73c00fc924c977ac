/*
 * Composes each failure's what() text in its constructor and keeps the status, error or limit
 * beside it as values.
 */
#include "service_api/errors.h"

namespace nimbo {

// The base class is initialised first, so error is copied into the text before it is moved into
// error_.
ApiException::ApiException(int statusCode, QString error)
    : std::runtime_error("ApiException(" + std::to_string(statusCode) + ", " + error.toStdString() +
                         ")"),
      statusCode_(statusCode),
      error_(std::move(error)) {}

RequestTimeout::RequestTimeout(int limitMs)
    : std::runtime_error("TimeoutException after " + std::to_string(limitMs) +
                         " ms: no complete reply"),
      limitMs_(limitMs) {}

NetworkError::NetworkError(const QString& message) : std::runtime_error(message.toStdString()) {}

JsonParseError::JsonParseError(const std::string& message) : std::runtime_error(message) {}

}  // namespace nimbo
