#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <exception>
#include <functional>

#include "secrets/aes_gcm_token_protector.h"
#include "secrets/token_protector.h"
#include "support/task_runner.h"

namespace nimbo {
namespace {

using namespace std::chrono_literals;

const QString kToken = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.payload.signature");

// test::run never returns when the task throws, so failures are caught inside a task of our own.
template <typename E, typename T>
void expectFailure(QCoro::Task<T> task) {
  std::exception_ptr failure;
  test::run([](QCoro::Task<T> inner, std::exception_ptr& out) -> QCoro::Task<> {
    try {
      co_await std::move(inner);
    } catch (...) {
      out = std::current_exception();
    }
  }(std::move(task), failure));
  ASSERT_TRUE(failure) << "the task did not fail";
  EXPECT_THROW(std::rethrow_exception(failure), E);
}

unsigned modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

QByteArray fileBytes(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// A vault in memory, for the order of key sources: no Secret Service runs here.
class MemoryVault : public KeyVault {
 public:
  std::optional<QByteArray> stored;
  bool reachable = true;
  bool acceptsWrites = true;
  std::chrono::milliseconds delay{0};
  int reads = 0;
  int writes = 0;

  QCoro::Task<Read> read() override {
    ++reads;
    if (delay.count() > 0) co_await QCoro::sleepFor(delay);
    if (!reachable) co_return Read{};
    if (!stored) co_return Read{Lookup::notFound, {}};
    co_return Read{Lookup::found, *stored};
  }

  QCoro::Task<bool> write(QByteArray key) override {
    ++writes;
    if (delay.count() > 0) co_await QCoro::sleepFor(delay);
    if (!reachable || !acceptsWrites) co_return false;
    stored = key;
    co_return true;
  }
};

class TokenProtectorTest : public testing::Test {
 protected:
  QString keyFile() const { return dir_.filePath(QStringLiteral("keys/token.key")); }

  std::shared_ptr<AesGcmTokenProtector> protector(std::shared_ptr<KeyVault> vault = nullptr,
                                                  QString keyFilePath = {}) const {
    return std::make_shared<AesGcmTokenProtector>(AesGcmTokenProtector::Options{
        .keyFilePath = keyFilePath.isEmpty() ? keyFile() : keyFilePath, .vault = vault});
  }

  static QString protect(TokenProtector& protector, const QString& token) {
    return test::run(protector.protect(token));
  }
  static std::optional<QString> unprotect(TokenProtector& protector, const QString& stored) {
    return test::run(protector.unprotect(stored));
  }

  QTemporaryDir dir_;
};

// ---- sealing ----

class RoundTripTest : public TokenProtectorTest, public testing::WithParamInterface<QString> {};

TEST_P(RoundTripTest, ProtectsAndOpensAgain) {
  const auto sealer = protector();
  const QString stored = protect(*sealer, GetParam());
  EXPECT_TRUE(TokenProtector::isProtected(stored));
  if (!GetParam().isEmpty()) {
    // Only the sealed part after the marker: a token that itself starts with the marker would
    // otherwise match whenever the sealed text happens to begin with its last character.
    EXPECT_FALSE(stored.mid(TokenProtector::kMarker.size()).contains(GetParam()));
  }
  // A new protector on the same key, as after a restart.
  EXPECT_EQ(unprotect(*protector(), stored), GetParam());
}

INSTANTIATE_TEST_SUITE_P(Tokens, RoundTripTest,
                         testing::Values(kToken, QString(), QStringLiteral("令牌 ✓"),
                                         QString(4096, u'x'),
                                         QString(TokenProtector::kMarker) + QStringLiteral("x")));

TEST_F(TokenProtectorTest, EveryProtectionLooksDifferent) {
  const auto sealer = protector();
  EXPECT_NE(protect(*sealer, kToken), protect(*sealer, kToken));
}

TEST_F(TokenProtectorTest, PlainStoredTextIsTakenAsItIs) {
  const auto opener = protector();
  EXPECT_EQ(unprotect(*opener, kToken), kToken);
  EXPECT_EQ(unprotect(*opener, QString()), QString());
  EXPECT_EQ(unprotect(*opener, QStringLiteral("nimbo-protected:v2:abc")),
            QStringLiteral("nimbo-protected:v2:abc"));
}

struct Damage {
  const char* name;
  std::function<QString(const QString& stored)> apply;
};

QString withPayload(const QString& stored, const std::function<void(QByteArray&)>& change) {
  QByteArray payload =
      QByteArray::fromBase64(stored.mid(TokenProtector::kMarker.size()).toLatin1());
  change(payload);
  return QString(TokenProtector::kMarker) + QString::fromLatin1(payload.toBase64());
}

class DamagedValueTest : public TokenProtectorTest, public testing::WithParamInterface<Damage> {};

TEST_P(DamagedValueTest, OpensToNone) {
  const auto sealer = protector();
  const QString damaged = GetParam().apply(protect(*sealer, kToken));
  EXPECT_EQ(unprotect(*sealer, damaged), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, DamagedValueTest,
    testing::Values(
        Damage{"Nonce",
               [](const QString& s) {
                 return withPayload(s, [](QByteArray& p) { p[0] = static_cast<char>(p[0] ^ 1); });
               }},
        Damage{"CipherText",
               [](const QString& s) {
                 return withPayload(s,
                                    [](QByteArray& p) { p[14] = static_cast<char>(p[14] ^ 0x80); });
               }},
        Damage{"Tag",
               [](const QString& s) {
                 return withPayload(s, [](QByteArray& p) {
                   p[p.size() - 1] = static_cast<char>(p[p.size() - 1] ^ 1);
                 });
               }},
        Damage{"Truncated",
               [](const QString& s) { return withPayload(s, [](QByteArray& p) { p.chop(1); }); }},
        Damage{
            "TooShort",
            [](const QString& s) { return withPayload(s, [](QByteArray& p) { p.truncate(27); }); }},
        Damage{"MarkerOnly", [](const QString&) { return QString(TokenProtector::kMarker); }},
        Damage{"NotBase64", [](const QString& s) { return s + QStringLiteral("*!"); }},
        Damage{"NonLatin", [](const QString& s) { return s + QStringLiteral("令"); }}),
    [](const testing::TestParamInfo<Damage>& info) { return std::string(info.param.name); });

TEST_F(TokenProtectorTest, AnotherKeyCannotOpen) {
  const QString stored = protect(*protector(), kToken);
  const auto other = protector(nullptr, dir_.filePath(QStringLiteral("other/token.key")));
  EXPECT_EQ(unprotect(*other, stored), std::nullopt);
}

// ---- key file ----

TEST_F(TokenProtectorTest, KeyFileIsCreatedOwnerOnly) {
  const auto sealer = protector();
  protect(*sealer, kToken);
  EXPECT_EQ(sealer->keySource(), AesGcmTokenProtector::KeySource::keyFile);
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  EXPECT_EQ(modeOf(QFileInfo(keyFile()).absolutePath()), 0700u);
  EXPECT_EQ(fileBytes(keyFile()).size(), AesGcmTokenProtector::kKeySize);
  // Nothing but the key is left behind.
  EXPECT_EQ(QDir(QFileInfo(keyFile()).absolutePath()).entryList(QDir::Files),
            QStringList{QStringLiteral("token.key")});
}

TEST_F(TokenProtectorTest, LooseKeyFolderAndFileAreTightened) {
  const auto first = protector();
  const QString stored = protect(*first, kToken);
  const QString folder = QFileInfo(keyFile()).absolutePath();
  ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
  ASSERT_EQ(::chmod(QFile::encodeName(keyFile()).constData(), 0644), 0);

  EXPECT_EQ(unprotect(*protector(), stored), kToken);
  EXPECT_EQ(modeOf(folder), 0700u);
  EXPECT_EQ(modeOf(keyFile()), 0600u);
}

TEST_F(TokenProtectorTest, DamagedKeyFileIsSetAsideAndReplaced) {
  ASSERT_TRUE(QDir().mkpath(QFileInfo(keyFile()).absolutePath()));
  writeFile(keyFile(), "short");
  const auto sealer = protector();
  const QString stored = protect(*sealer, kToken);
  EXPECT_EQ(fileBytes(keyFile()).size(), AesGcmTokenProtector::kKeySize);
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  const QStringList aside = QDir(QFileInfo(keyFile()).absolutePath())
                                .entryList({QStringLiteral("token.key.damaged-*")}, QDir::Files);
  ASSERT_EQ(aside.size(), 1);
  EXPECT_EQ(fileBytes(QFileInfo(keyFile()).absoluteDir().filePath(aside[0])), "short");
  EXPECT_EQ(unprotect(*protector(), stored), kToken);
}

TEST_F(TokenProtectorTest, NoPlaceForAKeyFailsProtectionAndOpensNothing) {
  writeFile(dir_.filePath(QStringLiteral("keys")), "a file, not a folder");
  const auto sealer = protector();
  expectFailure<TokenProtectionError>(sealer->protect(kToken));
  const QString sealedElsewhere =
      protect(*protector(nullptr, dir_.filePath(QStringLiteral("b/token.key"))), kToken);
  EXPECT_EQ(unprotect(*sealer, sealedElsewhere), std::nullopt);
  EXPECT_EQ(unprotect(*sealer, kToken), kToken);
}

// ---- vault ----

TEST_F(TokenProtectorTest, ExistingKeyFileMovesIntoAnEmptyVault) {
  const QString earlier = protect(*protector(), kToken);
  const QByteArray fileKey = fileBytes(keyFile());

  auto vault = std::make_shared<MemoryVault>();
  const auto moved = protector(vault);
  EXPECT_EQ(unprotect(*moved, earlier), kToken);
  EXPECT_EQ(moved->keySource(), AesGcmTokenProtector::KeySource::vault);
  EXPECT_EQ(vault->stored, fileKey);
  EXPECT_FALSE(QFile::exists(keyFile()));
}

TEST_F(TokenProtectorTest, EmptyVaultWithoutKeyFileGetsANewKey) {
  auto vault = std::make_shared<MemoryVault>();
  const QString stored = protect(*protector(vault), kToken);
  ASSERT_TRUE(vault->stored);
  EXPECT_EQ(vault->stored->size(), AesGcmTokenProtector::kKeySize);
  EXPECT_FALSE(QFile::exists(keyFile()));
  EXPECT_EQ(unprotect(*protector(vault), stored), kToken);
}

TEST_F(TokenProtectorTest, KeyFileWrittenWhileTheVaultWasAwayStillOpens) {
  auto vault = std::make_shared<MemoryVault>();
  const QString withVaultKey = protect(*protector(vault), kToken);
  vault->reachable = false;
  const auto fallback = protector(vault);
  const QString withFileKey = protect(*fallback, kToken);
  EXPECT_EQ(fallback->keySource(), AesGcmTokenProtector::KeySource::keyFile);

  vault->reachable = true;
  const auto both = protector(vault);
  EXPECT_EQ(unprotect(*both, withVaultKey), kToken);
  EXPECT_EQ(unprotect(*both, withFileKey), kToken);
  // New values use the vault's key only.
  const QString resealed = protect(*both, kToken);
  ASSERT_TRUE(QFile::remove(keyFile()));
  EXPECT_EQ(unprotect(*protector(vault), resealed), kToken);
}

TEST_F(TokenProtectorTest, VaultThatRefusesTheKeyFallsBackToTheKeyFile) {
  auto vault = std::make_shared<MemoryVault>();
  vault->acceptsWrites = false;
  const auto sealer = protector(vault);
  const QString stored = protect(*sealer, kToken);
  EXPECT_EQ(sealer->keySource(), AesGcmTokenProtector::KeySource::keyFile);
  EXPECT_FALSE(vault->stored);
  EXPECT_EQ(unprotect(*protector(), stored), kToken);
}

TEST_F(TokenProtectorTest, DamagedVaultKeyIsReplaced) {
  auto vault = std::make_shared<MemoryVault>();
  vault->stored = QByteArray("short");
  const QString stored = protect(*protector(vault), kToken);
  EXPECT_EQ(vault->stored->size(), AesGcmTokenProtector::kKeySize);
  EXPECT_EQ(unprotect(*protector(vault), stored), kToken);
}

TEST_F(TokenProtectorTest, CallsDuringTheFirstLookupWaitForIt) {
  auto vault = std::make_shared<MemoryVault>();
  vault->delay = 30ms;
  const auto sealer = protector(vault);
  auto first = sealer->protect(kToken);
  auto second = sealer->protect(QStringLiteral("other"));
  const QString a = test::run(std::move(first));
  const QString b = test::run(std::move(second));
  EXPECT_EQ(vault->reads, 1);
  EXPECT_EQ(vault->writes, 1);
  const auto opener = protector(vault);
  EXPECT_EQ(unprotect(*opener, a), kToken);
  EXPECT_EQ(unprotect(*opener, b), QStringLiteral("other"));
}

// ---- the Secret Service through QtKeychain, on a private session bus ----

// No Secret Service is installed here, so only its absence can be exercised: a real bus on which
// nobody offers one.
class SecretServiceAbsentTest : public TokenProtectorTest {
 protected:
  static void SetUpTestSuite() {
    bus_ = new QProcess;
    bus_->start(QStringLiteral("dbus-daemon"),
                {QStringLiteral("--session"), QStringLiteral("--nofork"),
                 QStringLiteral("--print-address=1")});
    if (!bus_->waitForStarted(5000) || !bus_->waitForReadyRead(5000)) return;
    const QByteArray address = bus_->readLine().trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address);
  }

  static void TearDownTestSuite() {
    if (bus_) {
      bus_->terminate();
      bus_->waitForFinished(5000);
      delete bus_;
      bus_ = nullptr;
    }
  }

  void SetUp() override {
    if (!bus_ || bus_->state() != QProcess::Running) GTEST_SKIP() << "dbus-daemon did not start";
  }

  static inline QProcess* bus_ = nullptr;
};

TEST_F(SecretServiceAbsentTest, FallsBackToTheKeyFileWithoutWaiting) {
  auto vault = std::make_shared<SecretServiceKeyVault>(QStringLiteral("Nimbo Client Tests"),
                                                       QStringLiteral("token-protection-key"), 20s);
  QElapsedTimer clock;
  clock.start();
  const KeyVault::Read read = test::run(vault->read());
  EXPECT_EQ(read.lookup, KeyVault::Lookup::unavailable);

  const auto sealer = protector(vault);
  const QString stored = protect(*sealer, kToken);
  EXPECT_LT(clock.elapsed(), 5000);
  EXPECT_EQ(sealer->keySource(), AesGcmTokenProtector::KeySource::keyFile);
  EXPECT_EQ(modeOf(keyFile()), 0600u);
  EXPECT_EQ(unprotect(*protector(), stored), kToken);
}

}  // namespace
}  // namespace nimbo
