// The stand-in core's check is held against the real one: every configuration the stand-in
// refuses at check (its own table, with the message it prints) is refused by the real core of
// each supported version, and the stand-in's message is what one of them prints; what the
// stand-in lets pass until `run` or accepts outright, the real check passes too. The
// differences that remain are listed below with what the real core does instead, and held too,
// so that a change on either side shows here.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <set>
#include <string>

#include "real_core.h"
#include "standin_core/refusals.h"

namespace nimbo::realcore_test {
namespace {

using standin_test::Refusal;

struct RealCheck {
  int exitCode = -1;
  std::string err;
};

// The real core's check, its colours taken out, with the environment the client gives it.
RealCheck realCheck(const QString& core, const std::string& file) {
  QProcess process;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  for (const QString& name : environment.keys()) {
    if (name.startsWith(QLatin1String("ENABLE_DEPRECATED_"))) environment.remove(name);
  }
  process.setProcessEnvironment(environment);
  process.start(core,
                {QStringLiteral("check"), QStringLiteral("-c"), QString::fromStdString(file)});
  process.waitForFinished(30000);
  static const QRegularExpression colour(QStringLiteral("\x1B\\[[0-9;]*m"));
  QString err = QString::fromUtf8(process.readAllStandardError());
  err.remove(colour);
  return {process.exitCode(), err.toStdString()};
}

// Deprecations that 1.12 only warns about at `check` (the stand-in refuses them as 1.13 does,
// in 1.12's words).
const std::set<std::string> kRefusedFrom113 = {"LegacyDnsServer", "DnsRuleOutboundItem"};

class StandinParity : public testing::TestWithParam<Refusal> {};

TEST_P(StandinParity, TheRealCoreRefusesItAlike) {
  const std::vector<RealCore> cores = realCores();
  for (const RealCore& core : cores) NIMBO_REQUIRE_REAL_CORE(core);
  const Refusal& row = GetParam();
  standin_test::TempDir dir;
  const std::string file = standin_test::writeRefusal(row, dir);
  const std::string standin = standin_test::expectedFor(row, file);
  const std::string name = row.name;
  // Refused only when the box starts: the real check passes it too (standin_run_parity_test
  // holds the two cores' `run` against each other).
  if (row.refusedBy == standin_test::RefusedBy::runOnly) {
    for (const RealCore& core : cores) {
      EXPECT_EQ(realCheck(core.path, file).exitCode, 0)
          << "sing-box " << core.version.toStdString() << " now refuses it at check";
    }
    return;
  }
  bool matched = false;
  std::string seen;
  for (const RealCore& core : cores) {
    const RealCheck real = realCheck(core.path, file);
    if (kRefusedFrom113.count(name) && core.version.startsWith(QLatin1String("1.12."))) {
      EXPECT_EQ(real.exitCode, 0) << "sing-box " << core.version.toStdString()
                                  << " now refuses it at check";
      continue;
    }
    if (kRefusedFrom113.count(name)) {
      EXPECT_NE(real.exitCode, 0) << "sing-box " << core.version.toStdString() << " accepts it";
      matched = true;  // refused alike; 1.13 words it differently
      continue;
    }
    EXPECT_NE(real.exitCode, 0) << "sing-box " << core.version.toStdString()
                                << " accepts what the stand-in refuses";
    matched = matched || real.err == standin;
    seen += core.version.toStdString() + ": " + real.err;
  }
  EXPECT_TRUE(matched) << "the stand-in prints\n" << standin << "the real cores print\n" << seen;
}

INSTANTIATE_TEST_SUITE_P(Table, StandinParity, testing::ValuesIn(standin_test::refusals()),
                         [](const testing::TestParamInfo<Refusal>& info) {
                           return std::string(info.param.name);
                         });

class StandinOddityParity : public testing::TestWithParam<standin_test::Acceptance> {};

TEST_P(StandinOddityParity, TheRealCheckPassesItToo) {
  const std::vector<RealCore> cores = realCores();
  for (const RealCore& core : cores) NIMBO_REQUIRE_REAL_CORE(core);
  standin_test::TempDir dir;
  Json config = standin_test::clientConfig(7897);
  GetParam().change(config);
  const std::string file = dir.writeJson("config.json", config);
  for (const RealCore& core : cores) {
    const RealCheck real = realCheck(core.path, file);
    EXPECT_EQ(real.exitCode, 0) << core.version.toStdString() << ": " << real.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Table, StandinOddityParity,
                         testing::ValuesIn(standin_test::acceptedOddities()),
                         [](const testing::TestParamInfo<standin_test::Acceptance>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace nimbo::realcore_test
