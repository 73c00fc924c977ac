/*
 * Implements the token protector on top of the DPAPI wrapper, copying between QByteArray and the
 * wrapper's byte vector on the way in and out. The two directions fail differently: sealing turns
 * a DpapiError into the TokenProtectionError that callers of protect() expect, while opening
 * answers none for any standard exception.
 */
#include <exception>
#include <memory>

#include "secrets/dpapi.h"
#include "secrets/token_protector.h"

namespace nimbo {
namespace {

dpapi::Bytes toBytes(const QByteArray& data) {
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data.constData());
  return dpapi::Bytes(begin, begin + data.size());
}

QByteArray toByteArray(const dpapi::Bytes& bytes) {
  return QByteArray(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
}

// The current user's data protection; the marker and base64 come from TokenProtector.
class DpapiTokenProtector : public TokenProtector {
 protected:
  QCoro::Task<QByteArray> seal(QByteArray plain) override {
    try {
      co_return toByteArray(dpapi::protect(toBytes(plain)));
    } catch (const dpapi::DpapiError& error) {
      throw TokenProtectionError(QString::fromStdString(error.what()));
    }
  }

  QCoro::Task<std::optional<QByteArray>> open(QByteArray sealed) override {
    try {
      co_return toByteArray(dpapi::unprotect(toBytes(sealed)));
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
  }
};

}  // namespace

// The system manages the keys for DPAPI, so there is no key file to place and the path goes
// unused.
std::shared_ptr<TokenProtector> createDefaultTokenProtector(const QString& /*preferencesPath*/) {
  return std::make_shared<DpapiTokenProtector>();
}

}  // namespace nimbo
