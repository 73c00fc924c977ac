// The client's token protection on Windows (secrets/dpapi_win.cpp) under Wine: the probe built
// with mingw-w64 from the client's own source protects and opens tokens through the system's data
// protection in a private prefix; a damaged blob, or one sealed without the client's entropy,
// does not open.
#include <gtest/gtest.h>

#include <QFileInfo>
#include <string>

#include "tunnel_windows/wine_installation.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

class WineDpapi : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    prefix_ = new WineInstallation(WineInstallation::Options{false, {}, {}});
    const QString probe = qEnvironmentVariable("NIMBO_DPAPI_PROBE");
    if (prefix_->skipReason.isEmpty() && prefix_->failure.isEmpty()) {
      if (!QFileInfo(probe).isFile()) {
        prefix_->failure = u"the DPAPI probe was not built: "_s + probe;
      } else {
        probe_ = prefix_->WriteWindowsFile(u"dpapi_probe.exe"_s, ReadFile(probe));
      }
    }
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override {
    if (!prefix_->skipReason.isEmpty()) GTEST_SKIP() << prefix_->skipReason.toStdString();
    ASSERT_TRUE(prefix_->failure.isEmpty()) << prefix_->failure.toStdString();
  }

  static QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
  }

  // dpapi_probe ACTION on `input`; the run, and the output file's bytes in *output.
  static Finished Probe(const QString& action, const QByteArray& input, QByteArray* output) {
    const QString in = prefix_->WriteWindowsFile(u"dpapi/in"_s, input);
    const QString out = prefix_->WriteWindowsFile(u"dpapi/out"_s, {});
    const Finished run = prefix_->Wine({probe_, action, in, out});
    *output = prefix_->ReadWindowsFile(u"dpapi/out"_s);
    return run;
  }

  static QByteArray Protected(const QByteArray& token) {
    QByteArray blob;
    const Finished run = Probe(u"protect"_s, token, &blob);
    EXPECT_TRUE(run.succeeded()) << run.describe();
    return blob;
  }

  static inline WineInstallation* prefix_ = nullptr;
  static inline QString probe_;
};

TEST_F(WineDpapi, TokensRoundTrip) {
  struct Case {
    const char* what;
    QByteArray token;
  };
  const Case cases[] = {
      {"a token as the service issues it", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiI0MiJ9.c2lnbmF0dXJl"},
      {"UTF-8 beyond ASCII", "令牌-jeton-😀"},
      {"bytes with zeros inside", QByteArray("a\0b\0\xff\x01", 6)},
      {"64 KiB", QByteArray(64 * 1024, 'x')},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    const QByteArray blob = Protected(one.token);
    ASSERT_FALSE(blob.isEmpty());
    EXPECT_FALSE(blob.contains(one.token)) << "the blob carries the token in the clear";
    QByteArray opened;
    const Finished run = Probe(u"open"_s, blob, &opened);
    ASSERT_TRUE(run.succeeded()) << run.describe();
    EXPECT_EQ(opened, one.token);
  }
}

TEST_F(WineDpapi, BlobsThatAreNotTheClientsDoNotOpen) {
  const QByteArray token = "eyJzdWIiOiI0MiJ9.token";
  const QByteArray blob = Protected(token);
  ASSERT_GT(blob.size(), 16);
  QByteArray flipped = blob;
  flipped[flipped.size() - 8] = static_cast<char>(flipped[flipped.size() - 8] ^ 0x01);
  QByteArray foreign;
  const Finished sealed = Probe(u"foreign"_s, token, &foreign);
  ASSERT_TRUE(sealed.succeeded()) << sealed.describe();

  struct Case {
    const char* what;
    QByteArray blob;
  };
  const Case cases[] = {
      {"one bit flipped", flipped},
      {"cut short", blob.left(blob.size() / 2)},
      {"sealed by another program of the user, without the client's entropy", foreign},
      {"not a blob at all", token},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    QByteArray opened;
    const Finished run = Probe(u"open"_s, one.blob, &opened);
    ASSERT_TRUE(run.inTime) << run.describe();
    EXPECT_EQ(run.exitCode, 1) << run.describe();
    EXPECT_TRUE(opened.isEmpty());
    // DpapiError's text: the call that failed and the system's error number.
    EXPECT_EQ(run.errors.startsWith("CryptUnprotectData failed: Win32 error "), true)
        << run.describe();
  }
}

}  // namespace
}  // namespace nimbo::test
