// The stand-in core's `run` held against the real one's, for what only a start finds: every
// configuration of the stand-in's table that passes `check` but is refused when the box starts
// is refused by the real `run` of each supported version with the stand-in's FATAL line, and
// what the stand-in builds and serves although it looks broken, the real core starts too. Runs
// inside the private network namespace of in-netns, where the rule sets the configuration
// names are served by the testbed under the product's rule-set host: the real core downloads
// them before it resolves its references.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "real_core.h"
#include "standin_core/refusals.h"
#include "support/testbed_service.h"

namespace nimbo::realcore_test {
namespace {

using standin_test::Refusal;

struct RealRun {
  bool stillRunning = false;
  int exitCode = -1;
  std::string fatal;  // the FATAL line, with its newline
  std::string err;
};

// Runs the real core on file until it ends, for up to `patience` ms; one that still runs then,
// or that has said it started and stays up a moment longer, is ended.
RealRun realRun(const QString& core, const std::string& file, int patience) {
  QProcess process;
  process.start(core, {QStringLiteral("run"), QStringLiteral("-c"), QString::fromStdString(file),
                       QStringLiteral("--disable-color")});
  RealRun result;
  QByteArray err;
  QElapsedTimer waited;
  waited.start();
  bool ended = false;
  while (!ended && waited.elapsed() < patience && !err.contains("sing-box started")) {
    ended = process.waitForFinished(100);
    err += process.readAllStandardError();
  }
  if (!ended) ended = process.waitForFinished(500);
  if (!ended) {
    result.stillRunning = true;
    process.terminate();
    if (!process.waitForFinished(10000)) process.kill();
    process.waitForFinished(5000);
  }
  result.exitCode = process.exitCode();
  err += process.readAllStandardError();
  result.err = err.toStdString();
  static const QRegularExpression fatal(QStringLiteral("^FATAL\\[\\d+\\] .*$"),
                                        QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = fatal.match(QString::fromStdString(result.err));
  if (match.hasMatch()) result.fatal = match.captured(0).toStdString() + "\n";
  return result;
}

class StandinRunParity : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!newestPresentCore().present() || !inTestNamespace()) return;
    services_ = NamespaceServices::start(newestPresentCore().path);
    // The core trusts the testbed CA for the rule-set downloads (Go reads SSL_CERT_FILE).
    qputenv("SSL_CERT_FILE", qgetenv("NIMBO_TRUSTED_ROOTS"));
  }
  static void TearDownTestSuite() { services_.reset(); }

  void SetUp() override {
    NIMBO_REQUIRE_TEST_NAMESPACE();
    for (const RealCore& core : realCores()) NIMBO_REQUIRE_REAL_CORE(core);
    ASSERT_TRUE(services_ && services_->running());
  }

  static inline std::unique_ptr<NamespaceServices> services_;
};

TEST_F(StandinRunParity, WhatOnlyAStartRefusesTheRealRunRefusesAlike) {
  for (const Refusal& row : standin_test::refusals()) {
    if (row.refusedBy != standin_test::RefusedBy::runOnly) continue;
    standin_test::TempDir dir;
    const std::string file = standin_test::writeRefusal(row, dir);
    const std::string expected = standin_test::expectedFor(row, file);
    for (const RealCore& core : realCores()) {
      const RealRun real = realRun(core.path, file, 20000);
      EXPECT_FALSE(real.stillRunning)
          << row.name << ": sing-box " << core.version.toStdString() << " starts it";
      EXPECT_EQ(real.exitCode, 1) << row.name << ": " << real.err;
      EXPECT_EQ(real.fatal, expected)
          << row.name << ": sing-box " << core.version.toStdString() << " printed\n"
          << real.err;
    }
  }
}

TEST_F(StandinRunParity, WhatTheStandinServesTheRealCoreStarts) {
  for (const standin_test::Acceptance& row : standin_test::acceptedOddities()) {
    standin_test::TempDir dir;
    Json config = standin_test::clientConfig(7897);
    row.change(config);
    const std::string file = dir.writeJson("config.json", config);
    for (const RealCore& core : realCores()) {
      const RealRun real = realRun(core.path, file, 15000);
      EXPECT_TRUE(real.stillRunning)
          << row.name << ": sing-box " << core.version.toStdString() << " ended:\n"
          << real.err;
      EXPECT_NE(real.err.find("sing-box started"), std::string::npos) << row.name << real.err;
    }
  }
}

}  // namespace
}  // namespace nimbo::realcore_test
