/*
 * Builds this platform's protector: AES-256-GCM with the default vault as the first place for the
 * key and the file beside the preferences as the fallback.
 */
#include <memory>

#include "secrets/aes_gcm_token_protector.h"
#include "secrets/token_protector.h"

namespace nimbo {

std::shared_ptr<TokenProtector> createDefaultTokenProtector(const QString& preferencesPath) {
  AesGcmTokenProtector::Options options;
  options.keyFilePath = AesGcmTokenProtector::defaultKeyFilePath(preferencesPath);
  options.vault = AesGcmTokenProtector::defaultVault();
  return std::make_shared<AesGcmTokenProtector>(std::move(options));
}

}  // namespace nimbo
