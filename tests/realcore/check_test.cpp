// Every configuration the client writes passes the real core's own `check`, in every supported
// core version: the service configurations of the testbed (stand-in and real nodes) and a
// realistic one with many protocols, DNS server types and rule sets, in rule and global routing,
// as the local proxy configuration and as the TUN configuration (as the client writes it and as
// the tunnel service's guard passes it on), with and without the user's own rules of every type
// and action.
#include <gtest/gtest.h>

#include <QFile>

#include "core/native_tunnel_controller.h"
#include "core/process_sing_box_controller.h"
#include "core_config/client_config.h"
#include "real_core.h"
#include "session/custom_rule.h"
#include "support/qt_printers.h"
#include "support/testbed_service.h"
#include "tunnel_link/config_guard.h"

namespace nimbo::realcore_test {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::realNodeArguments;
using test::TestbedService;

enum class Mode { localProxy, tunnel };

struct Variant {
  RoutingMode routing;
  Mode mode;
  bool customRules;
};

std::string variantName(const Variant& v) {
  return std::string(v.routing == RoutingMode::rule ? "rule" : "global") + "/" +
         (v.mode == Mode::localProxy ? "local-proxy" : "tun") + "/" +
         (v.customRules ? "custom-rules" : "no-custom-rules");
}

std::vector<Variant> allVariants() {
  std::vector<Variant> variants;
  for (RoutingMode routing : {RoutingMode::rule, RoutingMode::global}) {
    for (Mode mode : {Mode::localProxy, Mode::tunnel}) {
      for (bool customRules : {false, true}) variants.push_back({routing, mode, customRules});
    }
  }
  return variants;
}

// Every rule type with every action, and a disabled one.
QList<CustomRule> everyKindOfRule() {
  return {
      CustomRule(u"r1"_s, CustomRuleType::domainSuffix, u".Example.COM"_s, CustomRuleAction::proxy),
      CustomRule(u"r2"_s, CustomRuleType::domain, u"direct.example.org"_s,
                 CustomRuleAction::direct),
      CustomRule(u"r3"_s, CustomRuleType::domain, u"blocked.example.org"_s,
                 CustomRuleAction::block),
      CustomRule(u"r4"_s, CustomRuleType::ipCidr, u"203.0.113.0/24"_s, CustomRuleAction::block),
      CustomRule(u"r5"_s, CustomRuleType::ipCidr, u"10.8.0.0/16"_s, CustomRuleAction::direct),
      CustomRule(u"r6"_s, CustomRuleType::ipCidr, u"2001:db8::/32"_s, CustomRuleAction::proxy),
      CustomRule(u"r7"_s, CustomRuleType::domainSuffix, u"cn-site.example"_s,
                 CustomRuleAction::direct),
      CustomRule(u"r8"_s, CustomRuleType::domain, u"off.example"_s, CustomRuleAction::block, false),
  };
}

// The configurations the core is handed for one service configuration and variant.
std::vector<std::pair<std::string, Json>> writtenConfigs(const Json& service,
                                                         const Variant& variant) {
  const QList<CustomRule> rules = variant.customRules ? everyKindOfRule() : QList<CustomRule>{};
  const Json prepared = prepareClientConfig(service, QString(), variant.routing, rules);
  if (variant.mode == Mode::localProxy) return {{"client", buildDesktopProcessConfig(prepared)}};

  const Json tunnel = buildDesktopTunnelConfig(prepared);
  std::vector<std::pair<std::string, Json>> configs{{"client", tunnel}};
  const tunnel::GuardedConfig guarded = tunnel::guardCoreConfig(tunnel.dump());
  if (guarded.refused.empty()) {
    configs.emplace_back("service copy", Json::parse(guarded.config));
  } else {
    ADD_FAILURE() << "the tunnel service refuses what the client writes: " << guarded.refused;
  }
  return configs;
}

Json realisticServiceConfig() {
  QFile file(qEnvironmentVariable("NIMBO_REALCORE_CONFIGS") + u"/realistic.json"_s);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  return Json::parse(file.readAll().toStdString());
}

// The testbed's configuration for a fresh account with the default node set.
Json testbedServiceConfig(const QStringList& extraArguments) {
  TestbedService testbed(TestbedService::Options{u"127.0.0.1:0"_s, extraArguments});
  if (!testbed.running()) return nullptr;
  const QString email = u"check@example.com"_s;
  const QString password = u"correct horse 1"_s;
  testbed.createActiveAccount(email, password);
  return testbed.fetchClientConfig(email, password);
}

void checkAll(const RealCore& core, const std::string& source, const Json& service) {
  ASSERT_TRUE(service.is_object()) << "no service configuration for " << source;
  for (const Variant& variant : allVariants()) {
    for (const auto& [what, config] : writtenConfigs(service, variant)) {
      const CheckResult result = runCheck(core.path, config);
      EXPECT_EQ(result.exitCode, 0)
          << "sing-box " << core.version.toStdString() << " refuses the " << what << " " << source
          << " configuration, " << variantName(variant) << ":\n"
          << result.output.toStdString() << "\n"
          << config.dump(2);
    }
  }
}

class RealCoreCheck : public testing::TestWithParam<RealCore> {};

TEST_P(RealCoreCheck, AcceptsTheRealisticServiceConfiguration) {
  NIMBO_REQUIRE_REAL_CORE(GetParam());
  checkAll(GetParam(), "realistic", realisticServiceConfig());
}

TEST_P(RealCoreCheck, AcceptsTheTestbedConfigurationWithStandInNodes) {
  NIMBO_REQUIRE_REAL_CORE(GetParam());
  checkAll(GetParam(), "testbed", testbedServiceConfig({}));
}

TEST_P(RealCoreCheck, AcceptsTheTestbedConfigurationWithRealNodes) {
  NIMBO_REQUIRE_REAL_CORE(GetParam());
  checkAll(GetParam(), "real-node testbed",
           testbedServiceConfig(realNodeArguments(GetParam().path)));
}

// The core's complaint reaches the client as the core wrote it: the check is the judge, and a
// configuration the core refuses is never run.
TEST_P(RealCoreCheck, RefusesWhatTheCoreCannotRun) {
  NIMBO_REQUIRE_REAL_CORE(GetParam());
  Json config = buildDesktopProcessConfig(
      prepareClientConfig(realisticServiceConfig(), QString(), RoutingMode::global, {}));
  config["outbounds"].push_back(Json{{"type", "no-such-protocol"}, {"tag", "x"}});
  const CheckResult result = runCheck(GetParam().path, config);
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_TRUE(result.output.contains(u"FATAL"_s)) << result.output.toStdString();
  EXPECT_TRUE(result.output.contains(u"no-such-protocol"_s)) << result.output.toStdString();
}

std::string coreName(const testing::TestParamInfo<RealCore>& info) {
  return info.param.role.toStdString();
}

INSTANTIATE_TEST_SUITE_P(Versions, RealCoreCheck, testing::ValuesIn(realCores()), coreName);

}  // namespace
}  // namespace nimbo::realcore_test
