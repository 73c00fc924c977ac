#include "secrets/aes_gcm_token_protector.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QObject>
#include <utility>

namespace nimbo {

// Wakes the callers that wait while another call looks the key up.
class KeyLoadGate : public QObject {
  Q_OBJECT

 Q_SIGNALS:
  void settled();
};

namespace {

Q_LOGGING_CATEGORY(lcTokenProtection, "nimbo.secrets")

constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// Binds every sealed value to the format it was made for.
constexpr char kAssociatedData[] = "nimbo-protected:v1";

constexpr QFile::Permissions kOwnerOnlyFile = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kOwnerOnlyFolder =
    QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
constexpr QFile::Permissions kGroupOrOther = QFile::ReadGroup | QFile::WriteGroup |
                                             QFile::ExeGroup | QFile::ReadOther |
                                             QFile::WriteOther | QFile::ExeOther;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

QByteArray randomBytes(int size) {
  QByteArray bytes(size, Qt::Uninitialized);
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), size) != 1) {
    throw TokenProtectionError(QStringLiteral("The system's random source failed."));
  }
  return bytes;
}

const unsigned char* bytesOf(const QByteArray& data) {
  return reinterpret_cast<const unsigned char*>(data.constData());
}

CipherContext newContext() {
  CipherContext context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  if (!context) throw TokenProtectionError(QStringLiteral("Out of memory for the cipher."));
  return context;
}

// nonce | ciphertext | tag
QByteArray sealWithKey(const QByteArray& key, const QByteArray& plain) {
  const QByteArray nonce = randomBytes(kNonceSize);
  QByteArray out(kNonceSize + plain.size() + kTagSize, Qt::Uninitialized);
  auto* cipherText = reinterpret_cast<unsigned char*>(out.data()) + kNonceSize;
  const auto context = newContext();
  int length = 0;
  int finalLength = 0;
  const bool ok =
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_EncryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), bytesOf(nonce)) == 1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kAssociatedData),
                        sizeof kAssociatedData - 1) == 1 &&
      EVP_EncryptUpdate(context.get(), cipherText, &length, bytesOf(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), cipherText + length, &finalLength) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagSize,
                          cipherText + length + finalLength) == 1;
  if (!ok) throw TokenProtectionError(QStringLiteral("AES-256-GCM sealing failed."));
  out.replace(0, kNonceSize, nonce);
  return out;
}

// None when the tag does not match: damaged data or another key.
std::optional<QByteArray> openWithKey(const QByteArray& key, const QByteArray& sealed) {
  if (sealed.size() < kNonceSize + kTagSize) return std::nullopt;
  const qsizetype textSize = sealed.size() - kNonceSize - kTagSize;
  const auto* nonce = bytesOf(sealed);
  const auto* cipherText = nonce + kNonceSize;
  QByteArray tag = sealed.right(kTagSize);
  // One spare byte keeps the output pointer valid for an empty token.
  QByteArray plain(textSize + 1, Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(plain.data());
  const auto context = newContext();
  int length = 0;
  int finalLength = 0;
  const bool ok =
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) == 1 &&
      EVP_DecryptInit_ex(context.get(), nullptr, nullptr, bytesOf(key), nonce) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length,
                        reinterpret_cast<const unsigned char*>(kAssociatedData),
                        sizeof kAssociatedData - 1) == 1 &&
      EVP_DecryptUpdate(context.get(), out, &length, cipherText, static_cast<int>(textSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), out + length, &finalLength) == 1;
  if (!ok) return std::nullopt;
  plain.truncate(length + finalLength);
  return plain;
}

// ---- key file ----

enum class KeyFileState { missing, valid, damaged };

struct KeyFile {
  KeyFileState state = KeyFileState::missing;
  QByteArray key;
};

KeyFile readKeyFile(const QString& path) {
  if (!QFileInfo::exists(path)) return {};
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    throw TokenProtectionError(
        QStringLiteral("Cannot read the token key file %1: %2").arg(path, file.errorString()));
  }
  QByteArray key = file.read(AesGcmTokenProtector::kKeySize + 1);
  if (key.size() != AesGcmTokenProtector::kKeySize) return {KeyFileState::damaged, {}};
  if (file.permissions() & kGroupOrOther) {
    qCWarning(lcTokenProtection) << "Token key file" << path
                                 << "was readable by others; restricting it to its owner";
    file.setPermissions(kOwnerOnlyFile);
  }
  return {KeyFileState::valid, std::move(key)};
}

// Beside a vault the key file is only a source of older keys: a file that cannot be read is
// left alone rather than failing the vault's key.
KeyFile readKeyFileBesideVault(const QString& path) {
  try {
    return readKeyFile(path);
  } catch (const TokenProtectionError& error) {
    qCWarning(lcTokenProtection) << error.what();
    return {};
  }
}

void ensureKeyFolder(const QString& folder) {
  const QFileInfo info(folder);
  if (info.exists()) {
    if (!info.isDir()) {
      throw TokenProtectionError(
          QStringLiteral("Cannot keep the token key in %1: it is not a folder.").arg(folder));
    }
    if (info.permissions() & kGroupOrOther) QFile::setPermissions(folder, kOwnerOnlyFolder);
    return;
  }
  QDir().mkpath(info.absolutePath());
  // Created owner-only from the start; losing a race to another instance is fine.
  if (!QDir().mkdir(folder, kOwnerOnlyFolder) && !QFileInfo(folder).isDir()) {
    throw TokenProtectionError(
        QStringLiteral("Cannot create the token key folder %1.").arg(folder));
  }
}

QByteArray createKeyFile(const QString& path) {
  ensureKeyFolder(QFileInfo(path).absolutePath());
  QByteArray key = randomBytes(AesGcmTokenProtector::kKeySize);
  // Written whole under a fresh name first, so no reader ever sees a partial key. The file is
  // created exclusively with mode 0600 (O_CREAT | O_EXCL), never readable by others.
  const QString temporary =
      path + QStringLiteral(".new-") + QString::fromLatin1(randomBytes(6).toHex());
  QFile file(temporary);
  if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, kOwnerOnlyFile)) {
    throw TokenProtectionError(QStringLiteral("Cannot create the token key file %1: %2")
                                   .arg(temporary, file.errorString()));
  }
  if (file.write(key) != key.size() || !file.flush()) {
    const QString error = file.errorString();
    file.remove();
    throw TokenProtectionError(
        QStringLiteral("Cannot write the token key file %1: %2").arg(temporary, error));
  }
  file.close();
  // rename() never replaces an existing file: when another instance got there first, its key
  // is the one to use.
  if (!QFile::rename(temporary, path)) {
    QFile::remove(temporary);
    KeyFile existing = readKeyFile(path);
    if (existing.state == KeyFileState::valid) return existing.key;
    throw TokenProtectionError(
        QStringLiteral("Cannot put the token key file in place at %1.").arg(path));
  }
  qCInfo(lcTokenProtection) << "Created a new token key file" << path;
  return key;
}

QByteArray loadOrCreateKeyFile(const QString& path) {
  ensureKeyFolder(QFileInfo(path).absolutePath());
  const KeyFile existing = readKeyFile(path);
  if (existing.state == KeyFileState::valid) return existing.key;
  if (existing.state == KeyFileState::damaged) {
    // Tokens sealed with it are lost anyway; keep the file for inspection and start afresh.
    const QString aside =
        path + QStringLiteral(".damaged-") + QString::number(QDateTime::currentMSecsSinceEpoch());
    if (!QFile::rename(path, aside)) {
      throw TokenProtectionError(
          QStringLiteral("The token key file %1 is damaged and cannot be moved aside.").arg(path));
    }
    qCWarning(lcTokenProtection) << "Token key file" << path << "was damaged; moved to" << aside;
  }
  return createKeyFile(path);
}

// Runs a job to its end, or gives up after the timeout. A job that does not answer in time is
// left to finish on its own and then deletes itself.
QCoro::Task<bool> finishJob(QKeychain::Job* job, std::chrono::milliseconds timeout) {
  job->setAutoDelete(false);
  // Never let QtKeychain put the key into a plain settings file.
  job->setInsecureFallback(false);
  // The wait is in place before the job starts, so its end cannot be missed.
  auto finished = qCoro(job, &QKeychain::Job::finished, timeout);
  job->start();
  const auto result = co_await std::move(finished);
  if (!result) {
    job->setAutoDelete(true);
    co_return false;
  }
  co_return true;
}

}  // namespace

SecretServiceKeyVault::SecretServiceKeyVault(QString service, QString key,
                                             std::chrono::milliseconds timeout)
    : service_(std::move(service)), key_(std::move(key)), timeout_(timeout) {}

QCoro::Task<KeyVault::Read> SecretServiceKeyVault::read() {
  auto* job = new QKeychain::ReadPasswordJob(service_);
  job->setKey(key_);
  if (!co_await finishJob(job, timeout_)) {
    qCInfo(lcTokenProtection) << "The Secret Service did not answer in time";
    co_return Read{};
  }
  Read read;
  switch (job->error()) {
    case QKeychain::NoError:
      read = Read{Lookup::found, job->binaryData()};
      break;
    case QKeychain::EntryNotFound:
      read.lookup = Lookup::notFound;
      break;
    default:
      qCInfo(lcTokenProtection) << "No Secret Service:" << job->errorString();
      break;
  }
  job->deleteLater();
  co_return read;
}

QCoro::Task<bool> SecretServiceKeyVault::write(QByteArray key) {
  auto* job = new QKeychain::WritePasswordJob(service_);
  job->setKey(key_);
  job->setBinaryData(key);
  if (!co_await finishJob(job, timeout_)) co_return false;
  const bool ok = job->error() == QKeychain::NoError;
  if (!ok) {
    qCWarning(lcTokenProtection) << "The Secret Service refused the key:" << job->errorString();
  }
  job->deleteLater();
  co_return ok;
}

AesGcmTokenProtector::AesGcmTokenProtector(Options options)
    : options_(std::move(options)), gate_(std::make_unique<KeyLoadGate>()) {}

AesGcmTokenProtector::~AesGcmTokenProtector() = default;

QString AesGcmTokenProtector::defaultKeyFilePath(const QString& preferencesPath) {
  return QFileInfo(preferencesPath)
      .absoluteDir()
      .filePath(QStringLiteral("keys/token-protection.key"));
}

std::shared_ptr<KeyVault> AesGcmTokenProtector::defaultVault() {
  return std::make_shared<SecretServiceKeyVault>(QStringLiteral("Nimbo Client"),
                                                 QStringLiteral("token-protection-key"),
                                                 std::chrono::seconds(10));
}

QCoro::Task<QByteArray> AesGcmTokenProtector::seal(QByteArray plain) {
  co_await ensureKeys();
  // Loading either sets the key or throws; a key still missing is a fault, never a plain token.
  if (!sealingKey_) throw TokenProtectionError(QStringLiteral("No token key is loaded."));
  co_return sealWithKey(*sealingKey_, plain);
}

QCoro::Task<std::optional<QByteArray>> AesGcmTokenProtector::open(QByteArray sealed) {
  try {
    co_await ensureKeys();
  } catch (const TokenProtectionError& error) {
    qCWarning(lcTokenProtection) << "Cannot open a protected token:" << error.what();
    co_return std::nullopt;
  }
  for (const QByteArray& key : std::as_const(openingKeys_)) {
    if (auto plain = openWithKey(key, sealed)) co_return plain;
  }
  co_return std::nullopt;
}

QCoro::Task<> AesGcmTokenProtector::ensureKeys() {
  // One lookup at a time: a second caller waits for the first, so two callers can never put
  // two different new keys into the vault.
  while (loading_) co_await qCoro(gate_.get(), &KeyLoadGate::settled);
  if (sealingKey_) co_return;
  loading_ = true;
  struct Settle {
    AesGcmTokenProtector* self;
    ~Settle() {
      self->loading_ = false;
      Q_EMIT self->gate_->settled();
    }
  } settle{this};
  co_await loadKeys();
}

QCoro::Task<> AesGcmTokenProtector::loadKeys() {
  const QString& keyFile = options_.keyFilePath;
  if (const std::shared_ptr<KeyVault> vault = options_.vault) {
    KeyVault::Read read = co_await vault->read();
    if (read.lookup == KeyVault::Lookup::found && read.key.size() != kKeySize) {
      qCWarning(lcTokenProtection) << "The token key in the vault is damaged; replacing it";
      read.lookup = KeyVault::Lookup::notFound;
    }
    if (read.lookup == KeyVault::Lookup::found) {
      const KeyFile file = readKeyFileBesideVault(keyFile);
      const bool fileKeyDiffers = file.state == KeyFileState::valid && file.key != read.key;
      if (file.state == KeyFileState::valid && !fileKeyDiffers) {
        QFile::remove(keyFile);  // left over from an earlier move into the vault
      }
      useKeys(read.key, KeySource::vault,
              fileKeyDiffers ? QList<QByteArray>{file.key} : QList<QByteArray>{});
      co_return;
    }
    if (read.lookup == KeyVault::Lookup::notFound) {
      const KeyFile file = readKeyFileBesideVault(keyFile);
      const bool moving = file.state == KeyFileState::valid;
      const QByteArray key = moving ? file.key : randomBytes(kKeySize);
      if (co_await vault->write(key)) {
        if (moving) {
          QFile::remove(keyFile);
          qCInfo(lcTokenProtection) << "Moved the token key from" << keyFile << "into the vault";
        }
        useKeys(key, KeySource::vault);
        co_return;
      }
    }
  }
  useKeys(loadOrCreateKeyFile(keyFile), KeySource::keyFile);
}

void AesGcmTokenProtector::useKeys(QByteArray sealingKey, KeySource source,
                                   const QList<QByteArray>& extraOpeningKeys) {
  openingKeys_ = QList<QByteArray>{sealingKey} + extraOpeningKeys;
  sealingKey_ = std::move(sealingKey);
  keySource_ = source;
}

}  // namespace nimbo

#include "aes_gcm_token_protector.moc"
