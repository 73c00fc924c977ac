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

// The core's check does not resolve outbound names: a route that ends at an outbound nobody
// defined passes it and fails only at start, so the written configuration is looked at too.
void expectRouteEndsAtAnOutbound(const Json& config, const std::string& what) {
  const Json& route = member(config, "route");
  const Json& final = member(route, "final");
  if (!final.is_string()) return;
  bool found = false;
  for (const Json& outbound : asList(member(config, "outbounds"))) {
    found = found || member(outbound, "tag") == final;
  }
  EXPECT_TRUE(found) << what << ": the route ends at " << final.dump() << ", which no outbound is";
}

void checkAll(const RealCore& core, const std::string& source, const Json& service) {
  ASSERT_TRUE(service.is_object()) << "no service configuration for " << source;
  for (const Variant& variant : allVariants()) {
    for (const auto& [what, config] : writtenConfigs(service, variant)) {
      expectRouteEndsAtAnOutbound(config, source + " " + what + " " + variantName(variant));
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

// Shapes that configurations published for this core take, made from the realistic one.
std::vector<std::pair<std::string, Json>> publishedShapes(const Json& realistic) {
  std::vector<std::pair<std::string, Json>> shapes;
  if (!realistic.is_object()) return shapes;

  // Numbers written as text, and one node whose port is no port at all.
  Json textNumbers = realistic;
  for (Json& outbound : textNumbers["outbounds"]) {
    for (const char* key : {"server_port", "alter_id", "up_mbps", "down_mbps"}) {
      if (outbound.contains(key)) outbound[key] = outbound[key].dump();
    }
  }
  textNumbers["outbounds"].push_back(Json{{"type", "shadowsocks"},
                                          {"tag", "broken port"},
                                          {"server", "198.51.100.9"},
                                          {"server_port", "8388/udp"},
                                          {"method", "aes-128-gcm"},
                                          {"password", "x"}});
  for (Json& outbound : textNumbers["outbounds"]) {
    if (outbound["type"] == "selector" || outbound["type"] == "urltest") {
      outbound["outbounds"].push_back("broken port");
    }
  }
  shapes.emplace_back("text numbers", std::move(textNumbers));

  // The service's own mainland rule sets, each and both.
  for (const std::vector<const char*>& tags : std::vector<std::vector<const char*>>{
           {"geoip-cn"}, {"geosite-cn"}, {"geoip-cn", "geosite-cn"}}) {
    Json own = realistic;
    std::string name = "own";
    for (const char* tag : tags) {
      own["route"]["rule_set"].push_back(
          Json{{"type", "remote"},
               {"tag", tag},
               {"format", "binary"},
               {"url", std::string("https://rules.example.net/") + tag + ".srs"},
               {"download_detour", "direct"}});
      own["route"]["rules"].push_back(Json{{"rule_set", tag}, {"outbound", "direct"}});
      name += std::string(" ") + tag;
    }
    shapes.emplace_back(name, std::move(own));
  }

  // The main selector under another name, and no selector at all (the route and the resolvers
  // then go through one node).
  const auto replaced = [](const Json& config, const std::string& from, const std::string& to) {
    std::string text = config.dump();
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
      text.replace(at, from.size(), to);
    }
    return Json::parse(text);
  };
  Json renamed = replaced(realistic, "\"proxy\"", "\"节点选择\"");
  Json none = replaced(renamed, "\"节点选择\"", "\"SS AEAD\"");
  Json& outbounds = none["outbounds"];
  outbounds.erase(std::remove_if(outbounds.begin(), outbounds.end(),
                                 [](const Json& o) { return o["type"] == "selector"; }),
                  outbounds.end());
  shapes.emplace_back("renamed selector", std::move(renamed));
  shapes.emplace_back("no selector", std::move(none));
  return shapes;
}

TEST_P(RealCoreCheck, AcceptsConfigurationsAsPublished) {
  NIMBO_REQUIRE_REAL_CORE(GetParam());
  for (const auto& [name, service] : publishedShapes(realisticServiceConfig())) {
    checkAll(GetParam(), name, service);
  }
}

// Rule values as users type them: whatever the editor accepts passes the core's check, and a
// stored rule the core could not read (kept from before the editor checked addresses fully) is
// left out instead of making the core refuse everything.
TEST_P(RealCoreCheck, AcceptsEveryRuleValueTheEditorAccepts) {
  NIMBO_REQUIRE_REAL_CORE(GetParam());
  const std::vector<std::pair<CustomRuleType, QString>> typed{
      {CustomRuleType::ipCidr, u"255.255.255.255/32"_s},
      {CustomRuleType::ipCidr, u"0.0.0.0/0"_s},
      {CustomRuleType::ipCidr, u"::/0"_s},
      {CustomRuleType::ipCidr, u"1:2:3:4:5:6:7::/64"_s},
      {CustomRuleType::ipCidr, u"::ffff:1.2.3.4/128"_s},
      {CustomRuleType::ipCidr, u"2001:DB8::/32"_s},
      {CustomRuleType::ipCidr, u"300.1.1.1/8"_s},
      {CustomRuleType::ipCidr, u"999.1.1.1/24"_s},
      {CustomRuleType::ipCidr, u"::::::::::/64"_s},
      {CustomRuleType::ipCidr, u"010.0.0.0/8"_s},
      {CustomRuleType::domain, u"xn--fsqu00a.xn--fiqs8s"_s},
      {CustomRuleType::domain, u"例子.中国"_s},
      {CustomRuleType::domainSuffix, u"..例子.中国"_s},
      {CustomRuleType::domainSuffix, u"Example.COM"_s},
  };
  QList<CustomRule> accepted;
  QList<CustomRule> stored;
  for (const auto& [type, value] : typed) {
    const CustomRule rule(QString::number(stored.size()), type, value, CustomRuleAction::direct);
    stored.append(rule);
    if (!validateCustomRuleValue(type, value)) accepted.append(rule);
  }
  ASSERT_EQ(accepted.size(), 10);
  for (RoutingMode routing : {RoutingMode::rule, RoutingMode::global}) {
    for (const QList<CustomRule>& rules : {accepted, stored}) {
      const Json config = buildDesktopProcessConfig(
          prepareClientConfig(realisticServiceConfig(), QString(), routing, rules));
      const CheckResult result = runCheck(GetParam().path, config);
      EXPECT_EQ(result.exitCode, 0) << result.output.toStdString() << "\n"
                                    << config["route"]["rules"].dump(2);
    }
  }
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
