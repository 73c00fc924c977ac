// Token protection with AES-256-GCM under a random 32-byte key of this user.
//
// Where the key lives, in order of preference:
//  1. A key vault outside the file system; by default the Secret Service through QtKeychain.
//     When the vault answers but holds no key yet, the key of an existing key file moves into it
//     (so values protected earlier stay readable) and the file is removed; without a key file a
//     new key is made.
//  2. Otherwise (no vault, no session bus, no Secret Service, no answer in time, or the vault
//     refuses the write) a key file: 32 raw bytes, created exclusively with mode 0600, in a
//     folder of mode 0700.
// When the vault has a key and a key file exists as well (written while the vault was away),
// the file's key still opens values but never seals new ones: the next save moves every value
// to the vault's key.
//
// The key is looked up once, on first use, and kept for the object's lifetime. Keep the
// protector alive until its tasks are done.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <chrono>
#include <memory>
#include <optional>

#include "secrets/token_protector.h"

namespace nimbo {

class KeyLoadGate;

// A place for the key outside the file system.
class KeyVault {
 public:
  enum class Lookup { found, notFound, unavailable };
  struct Read {
    Lookup lookup = Lookup::unavailable;
    QByteArray key;
  };

  virtual ~KeyVault() = default;
  // found with the stored bytes; notFound when the vault answers without a key;
  // unavailable when it cannot be asked. Never throws.
  virtual QCoro::Task<Read> read() = 0;
  // Whether the vault now holds key. Never throws.
  virtual QCoro::Task<bool> write(QByteArray key) = 0;
};

// The Secret Service (or the platform's keychain) through QtKeychain: entry `key` of `service`.
// Every wait is bounded by `timeout`, since the service may sit behind an unlock prompt; a job
// that does not answer in time is left to finish on its own and counts as unavailable.
class SecretServiceKeyVault : public KeyVault {
 public:
  SecretServiceKeyVault(QString service, QString key, std::chrono::milliseconds timeout);

  QCoro::Task<Read> read() override;
  QCoro::Task<bool> write(QByteArray key) override;

 private:
  QString service_;
  QString key_;
  std::chrono::milliseconds timeout_;
};

class AesGcmTokenProtector : public TokenProtector {
 public:
  struct Options {
    QString keyFilePath;
    // None: the key file only.
    std::shared_ptr<KeyVault> vault;
  };

  enum class KeySource { notYetKnown, vault, keyFile };

  static constexpr int kKeySize = 32;

  explicit AesGcmTokenProtector(Options options);
  ~AesGcmTokenProtector() override;
  AesGcmTokenProtector(const AesGcmTokenProtector&) = delete;
  AesGcmTokenProtector& operator=(const AesGcmTokenProtector&) = delete;

  // Where the sealing key came from; notYetKnown before the first use.
  KeySource keySource() const { return keySource_; }

  // The key file that belongs to a preferences file: "keys/token-protection.key" beside it.
  static QString defaultKeyFilePath(const QString& preferencesPath);
  // The Secret Service entry of this client: service "Nimbo Client", key "token-protection-key".
  static std::shared_ptr<KeyVault> defaultVault();

 protected:
  QCoro::Task<QByteArray> seal(QByteArray plain) override;
  QCoro::Task<std::optional<QByteArray>> open(QByteArray sealed) override;

 private:
  QCoro::Task<> ensureKeys();
  QCoro::Task<> loadKeys();
  void useKeys(QByteArray sealingKey, KeySource source,
               const QList<QByteArray>& extraOpeningKeys = {});

  Options options_;
  std::optional<QByteArray> sealingKey_;
  QList<QByteArray> openingKeys_;
  KeySource keySource_ = KeySource::notYetKnown;
  bool loading_ = false;
  std::unique_ptr<KeyLoadGate> gate_;
};

}  // namespace nimbo
