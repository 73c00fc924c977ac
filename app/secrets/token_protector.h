// Protection of the stored credentials (auth token and device token): the preferences hold a
// token only in protected form, which only the same user on the same computer can turn back.
//
// A protected value is the fixed marker followed by the base64 of the platform's sealed bytes
// (Linux: nonce | AES-256-GCM ciphertext | tag; Windows: the user's data-protection blob). Any
// other stored text is a token written in plain by an earlier client and is taken as it is.
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <memory>
#include <optional>
#include <stdexcept>

namespace nimbo {

// The protection itself failed (no key can be had, the platform refused). what() names the
// cause, never the token.
class TokenProtectionError : public std::runtime_error {
 public:
  explicit TokenProtectionError(const QString& message);
};

class TokenProtector {
 public:
  // The prefix of every protected value.
  static constexpr QLatin1StringView kMarker{"nimbo-protected:v1:"};

  virtual ~TokenProtector() = default;

  // The protected form of token; throws TokenProtectionError when it cannot be made.
  QCoro::Task<QString> protect(QString token);
  // The token of a stored text: a plain text is returned as it is, a protected value is turned
  // back; none when the protected value cannot be turned back (damaged, another user's or
  // another key's). Never throws.
  QCoro::Task<std::optional<QString>> unprotect(QString stored);

  static bool isProtected(const QString& stored);

 protected:
  // The sealed bytes of plain; throws TokenProtectionError.
  virtual QCoro::Task<QByteArray> seal(QByteArray plain) = 0;
  // The plain bytes of sealed, none when they cannot be recovered. Never throws.
  virtual QCoro::Task<std::optional<QByteArray>> open(QByteArray sealed) = 0;
};

// The protector of this platform for the preferences file at preferencesPath (Linux keeps the
// fallback key file beside it; Windows ignores it).
std::shared_ptr<TokenProtector> createDefaultTokenProtector(const QString& preferencesPath);

}  // namespace nimbo
