// prepareClientConfig over many generated service configurations and rule lists: whatever the
// shape, the input stays as it was, the output is the same every time, and everything the output
// routes to exists.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core_config/client_config.h"

namespace nimbo {
namespace {

// One random engine feeds every draw, so the seed and the order of calls fix the whole sequence.
// Adding, removing or moving a draw changes every configuration after it, including which
// iteration meets a given shape.
class ConfigGenerator {
 public:
  explicit ConfigGenerator(std::uint32_t seed) : random_(seed) {}

  // A configuration the service could hand out: always a selector tagged "proxy", its existing
  // route and DNS rules name only outbounds and servers that exist. Sections and elements are
  // sometimes of the wrong type.
  Json config() {
    Json config = Json::object();
    if (chance(0.1)) config["log"] = Json::object({{"level", "info"}});

    // Each tag given to an outbound is also collected here, so route() picks only from tags that
    // exist. Starting with "proxy" keeps the list from being empty, which pick() needs.
    std::vector<std::string> outboundTags{"proxy"};
    Json outbounds = Json::array();
    const int nodeCount = below(6);
    Json selector = Json::object({{"type", "selector"}, {"tag", "proxy"}});
    selector["outbounds"] = Json::array();
    for (int i = 0; i < nodeCount; ++i) {
      // The index keeps tags apart when a prefix comes up twice, as in "HK-0" and "HK-1". The tag
      // from nodeTag(), "HK-0", therefore exists only when the first node draws the "HK-" prefix;
      // otherwise the selection names an absent node.
      const std::string tag = pick({"HK-", "JP-", "LA-", "US-", "node-"}) + std::to_string(i);
      selector["outbounds"].push_back(tag);
      outboundTags.push_back(tag);
      outbounds.push_back(Json::object({{"type", pick({"vmess", "trojan", "ss", "hysteria2"})},
                                        {"tag", tag},
                                        {"server", "10.0.0." + std::to_string(i)},
                                        {"server_port", 443 + i}}));
    }
    // Inserted after the loop because the array takes a copy, which must already hold the finished
    // node list. With three nodes below(4) gives 0 to 3, so the selector can land in front,
    // between nodes or at the end.
    outbounds.insert(outbounds.begin() + below(static_cast<int>(outbounds.size()) + 1), selector);
    for (const char* extra : {"direct", "block", "freedom"}) {
      if (!chance(0.4)) continue;
      // "freedom" gets the type "direct" under its own tag, so a direct outbound can be present
      // while the tag "direct" is not.
      outbounds.push_back(Json::object(
          {{"type", extra == std::string("freedom") ? "direct" : extra}, {"tag", extra}}));
      outboundTags.push_back(extra);
    }
    // The junk element has no tag and is not added to outboundTags, so no generated rule refers to
    // it.
    if (chance(0.1)) outbounds.push_back(below(2) ? Json(7) : Json("junk"));
    config["outbounds"] = outbounds;

    if (chance(0.8)) config["route"] = chance(0.9) ? route(outboundTags) : Json::array();
    if (chance(0.8)) config["dns"] = chance(0.9) ? dns() : Json("junk");
    return config;
  }

  QList<CustomRule> rules() {
    QList<CustomRule> rules;
    const int count = below(8);
    for (int i = 0; i < count; ++i) {
      // Type and value are drawn independently, so an address range can come with a domain type
      // and the reverse. The casts rely on both enums having the values 0, 1 and 2.
      rules.append(CustomRule(QString::number(i), static_cast<CustomRuleType>(below(3)),
                              QString::fromStdString(pick({"Example.COM", " ..a.example ",
                                                           "10.0.0.0/8", "", "  ", "fe80::/10"})),
                              static_cast<CustomRuleAction>(below(3)), chance(0.8)));
    }
    return rules;
  }

  RoutingMode mode() { return chance(0.5) ? RoutingMode::rule : RoutingMode::global; }
  QString nodeTag() { return chance(0.2) ? QString() : QStringLiteral("HK-0"); }

 private:
  Json route(const std::vector<std::string>& outboundTags) {
    Json route = Json::object();
    // This may name "direct" although no such outbound was generated; the test expects "proxy" as
    // the final outbound either way.
    if (chance(0.2)) route["final"] = "direct";
    Json rules = Json::array();
    const int count = below(4);
    for (int i = 0; i < count; ++i) {
      switch (below(4)) {
        case 0:
          rules.push_back(Json::object({{"action", "sniff"}}));
          break;
        case 1:
          rules.push_back(Json::object(
              {{"ip_cidr", Json::array({"223.5.5.5/32"})}, {"outbound", pick(outboundTags)}}));
          break;
        case 2:
          rules.push_back(Json(42));
          break;
        default:
          rules.push_back(Json::object({{"domain_suffix", Json::array({"corp.example"})},
                                        {"outbound", pick(outboundTags)}}));
      }
    }
    if (chance(0.9)) route["rules"] = rules;
    if (chance(0.3)) {
      route["rule_set"] = chance(0.8) ? Json::array({Json::object({{"tag", "ads"}})}) : Json(1);
    }
    return route;
  }

  Json dns() {
    Json dns = Json::object();
    std::vector<std::string> serverTags;
    Json servers = Json::array();
    const int count = below(3);
    for (int i = 0; i < count; ++i) {
      const std::string tag = pick({"remote", "dns-direct", "google", "local"});
      servers.push_back(Json::object({{"type", "udp"}, {"tag", tag}, {"server", "9.9.9.9"}}));
      serverTags.push_back(tag);
    }
    dns["servers"] = servers;
    // pick() needs a non-empty list, so without servers there is neither a final server nor a
    // rule. Tags are not made unique here: two servers can both be "remote".
    if (!serverTags.empty()) {
      if (chance(0.3)) dns["final"] = pick(serverTags);
      dns["rules"] = Json::array(
          {Json::object({{"domain", Json::array({"svc.example"})}, {"server", pick(serverTags)}})});
    }
    return dns;
  }

  bool chance(double p) { return std::bernoulli_distribution(p)(random_); }
  // Both bounds of the distribution are inclusive, hence n - 1: below(4) gives 0 to 3. n must be
  // at least 1, since a range from 0 to -1 is not valid.
  int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random_); }
  std::string pick(const std::vector<std::string>& options) {
    return options[static_cast<std::size_t>(below(static_cast<int>(options.size())))];
  }

  std::mt19937 random_;
};

std::set<std::string> tagsOf(const Json& list) {
  std::set<std::string> tags;
  for (const Json& element : list) {
    // Elements that are not objects are passed over, as the lists may hold junk. A tag that is
    // present must be text, or get() throws.
    if (element.is_object() && element.contains("tag"))
      tags.insert(element["tag"].get<std::string>());
  }
  return tags;
}

TEST(PrepareClientConfigProperties, HoldForGeneratedConfigurations) {
  // The constant seed repeats the same 400 cases on each run of a build, so a failing iteration
  // can be reproduced; the trace below prints its number and configuration.
  ConfigGenerator generate(20240611);
  for (int iteration = 0; iteration < 400; ++iteration) {
    const Json config = generate.config();
    const QList<CustomRule> rules = generate.rules();
    const RoutingMode mode = generate.mode();
    const QString tag = generate.nodeTag();
    SCOPED_TRACE(testing::Message() << "iteration " << iteration << ": " << config.dump());

    const Json before = config;
    const Json result = prepareClientConfig(config, tag, mode, rules);
    ASSERT_EQ(config.dump(), before.dump());
    ASSERT_EQ(prepareClientConfig(config, tag, mode, rules).dump(), result.dump());

    const Json& route = result["route"];
    EXPECT_EQ(route["final"], "proxy");
    EXPECT_EQ(route["auto_detect_interface"], true);
    const std::set<std::string> outbounds = tagsOf(result["outbounds"]);
    for (const Json& rule : route["rules"]) {
      // Rules that only carry an action, such as "sniff", name no outbound and have nothing to
      // look up.
      if (!rule.contains("outbound")) continue;
      EXPECT_TRUE(outbounds.contains(rule["outbound"].get<std::string>())) << rule.dump();
    }
    // Only rule mode is sure to build a DNS section. In global mode the generated one may be
    // absent or plain text, so there would be no servers to look up.
    if (mode == RoutingMode::rule) {
      const std::set<std::string> servers = tagsOf(result["dns"]["servers"]);
      for (const Json& rule : result["dns"]["rules"]) {
        EXPECT_TRUE(servers.contains(rule["server"].get<std::string>())) << rule.dump();
      }
      EXPECT_TRUE(servers.contains(result["dns"]["final"].get<std::string>()));
    }
  }
}

}  // namespace
}  // namespace nimbo
