// The real core's Windows build under Wine: every cached version answers `version` and judges
// configurations with `check` as the Linux build does, in a private prefix that has the stand-in
// bcryptprimitives.dll in its system folder.
#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <memory>
#include <string>

#include "realcore_windows/cores.h"
#include "tunnel_windows/wine_installation.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

constexpr int kCoreLimitMs = 60000;

// The client's TUN inbound as the tunnel service runs it, and its local proxy counterpart.
constexpr const char* kTunConfig = R"({"log":{"level":"info","timestamp":true},
    "inbounds":[{"type":"tun","tag":"tun-in","interface_name":"NimboTunnel",
                 "address":["172.19.0.1/30"],"mtu":1500,"auto_route":true,
                 "strict_route":false,"stack":"mixed"}],
    "outbounds":[{"type":"direct","tag":"direct"}],"route":{"final":"direct"}})";
constexpr const char* kUnknownOption = R"({
    "inbounds":[{"type":"mixed","listen":"127.0.0.1","listen_port":7897,"sniff_everything":true}],
    "outbounds":[{"type":"direct","tag":"direct"}]})";

QByteArray ReadConfig(const char* name) {
  QFile file(qEnvironmentVariable("NIMBO_REALCORE_CONFIGS") + u"/"_s + QString::fromUtf8(name));
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class WineRealCore : public testing::TestWithParam<CachedCore> {
 protected:
  static void SetUpTestSuite() {
    // Booting a prefix takes seconds; none is needed when no core is there to run.
    const auto cores = WindowsCores();
    if (std::none_of(cores.begin(), cores.end(),
                     [](const CachedCore& core) { return core.present(); })) {
      return;
    }
    prefix_ = new WineInstallation(WineInstallation::Options{false, {}, {BcryptShim()}});
  }
  static void TearDownTestSuite() {
    delete prefix_;
    prefix_ = nullptr;
  }

  void SetUp() override {
    if (!GetParam().present()) GTEST_SKIP() << GetParam().missing();
    if (!prefix_->skipReason.isEmpty()) GTEST_SKIP() << prefix_->skipReason.toStdString();
    ASSERT_TRUE(prefix_->failure.isEmpty()) << prefix_->failure.toStdString();
  }

  // The core with ARGUMENTS; its output and errors together.
  static Finished Core(const QStringList& arguments) {
    return prefix_->Wine(QStringList{GetParam().path} + arguments, kCoreLimitMs);
  }

  static inline WineInstallation* prefix_ = nullptr;
};

TEST_P(WineRealCore, AnswersVersion) {
  const Finished run = Core({u"version"_s});
  ASSERT_TRUE(run.succeeded()) << run.describe();
  EXPECT_EQ(run.text().rfind("sing-box version " + GetParam().version.toStdString() + "\n", 0), 0u)
      << run.describe();
  EXPECT_NE(run.text().find("windows/amd64"), std::string::npos) << run.describe();
}

TEST_P(WineRealCore, CheckJudgesConfigurations) {
  struct Case {
    const char* what;
    QByteArray config;
    int exitCode;
    const char* says;  // in the core's output; empty: anything
  };
  const Case cases[] = {
      {"the realistic service configuration (many protocols, DNS types, rule sets)",
       ReadConfig("realistic.json"), 0, ""},
      {"the TUN configuration the tunnel service runs", kTunConfig, 0, ""},
      {"an option the core does not know", kUnknownOption, 1,
       R"(unknown field "sniff_everything")"},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.what);
    ASSERT_FALSE(one.config.isEmpty());
    const QString file = prefix_->WriteWindowsFile(u"check 配置.json"_s, one.config);
    const Finished run = Core({u"check"_s, u"-c"_s, file});
    ASSERT_TRUE(run.inTime) << run.describe();
    EXPECT_EQ(run.exitCode, one.exitCode) << run.describe();
    EXPECT_NE((run.output + run.errors).toStdString().find(one.says), std::string::npos)
        << run.describe();
  }
}

INSTANTIATE_TEST_SUITE_P(CachedVersions, WineRealCore, testing::ValuesIn(WindowsCores()),
                         [](const testing::TestParamInfo<CachedCore>& info) {
                           return info.param.role.toStdString();
                         });
// A build without any version listed has nothing to run; that is not a failure of this test.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(WineRealCore);

}  // namespace
}  // namespace nimbo::test
