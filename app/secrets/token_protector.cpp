/*
 * Turns tokens into marked base64 text and back, leaving the sealing itself to the subclass's
 * seal() and open(). The marker alone decides the path: text without it passes through unprotect()
 * unchanged, while text with it yields either the token or none.
 */
#include "secrets/token_protector.h"

#include <exception>

namespace nimbo {

TokenProtectionError::TokenProtectionError(const QString& message)
    : std::runtime_error(message.toStdString()) {}

bool TokenProtector::isProtected(const QString& stored) { return stored.startsWith(kMarker); }

QCoro::Task<QString> TokenProtector::protect(QString token) {
  const QByteArray sealed = co_await seal(token.toUtf8());
  co_return QString(kMarker) + QString::fromLatin1(sealed.toBase64());
}

QCoro::Task<std::optional<QString>> TokenProtector::unprotect(QString stored) {
  if (!isProtected(stored)) co_return stored;
  // Decoding is strict: one stray character gives none, instead of being skipped and handing
  // altered bytes to open().
  const auto decoded = QByteArray::fromBase64Encoding(stored.mid(kMarker.size()).toLatin1(),
                                                      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || decoded.decoded.isEmpty()) co_return std::nullopt;
  std::optional<QByteArray> plain;
  try {
    plain = co_await open(decoded.decoded);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
  if (!plain) co_return std::nullopt;
  co_return QString::fromUtf8(*plain);
}

}  // namespace nimbo
