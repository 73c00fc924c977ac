// The JSON documents of --json: the session keyed by its field names with the stored texts of
// its settings, credentials only as booleans, and absent values as null.
#include "cli/json_views.h"

#include <gtest/gtest.h>

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;

// Both tokens are given values that appear nowhere in the expected document: authToken may surface
// only as signedIn, deviceToken only as deviceBound.
TEST(CliJsonViewsTest, TheSessionShowsItsTokensOnlyAsBooleans) {
  AppSession::Fields fields;
  fields.baseUrl = u"https://portal.example"_s;
  fields.deviceId = u"device_1"_s;
  fields.authToken = u"secret-auth-token"_s;
  fields.userEmail = u"a@example.com"_s;
  fields.deviceToken = u"secret-device-token"_s;
  fields.deviceRecordId = u"dev_1"_s;
  fields.selectedNodeTag = u"HK-01"_s;
  fields.nodeSelectionMode = NodeSelectionMode::manual;
  fields.routingMode = RoutingMode::global;
  fields.connectionMode = ConnectionMode::nativeTunnel;
  // A disabled rule must still be listed, with enabled false, not dropped.
  fields.customRules = {CustomRule(u"rule_1"_s, CustomRuleType::ipCidr, u"10.0.0.0/8"_s,
                                   CustomRuleAction::block, false)};
  fields.locale = AppLocale::en;

  const Json json = sessionJson(AppSession(fields));
  // Parsing and dumping the literal removes its layout but keeps its key order, so a missing,
  // extra or reordered field fails the comparison, as would a token added under a new name.
  EXPECT_EQ(json.dump(), Json::parse(R"({
    "baseUrl": "https://portal.example", "deviceId": "device_1", "signedIn": true,
    "userEmail": "a@example.com", "deviceBound": true, "deviceRecordId": "dev_1",
    "selectedNodeTag": "HK-01", "nodeSelectionMode": "manual", "routingMode": "global",
    "connectionMode": "native_tunnel",
    "customRules": [{"id": "rule_1", "type": "ip_cidr", "value": "10.0.0.0/8",
                     "action": "block", "enabled": false}],
    "locale": "en-US"})")
                             .dump());

  // Signed out: the optional fields are null, and an empty token counts as none.
  AppSession::Fields signedOut;
  signedOut.baseUrl = u"https://portal.example"_s;
  signedOut.deviceId = u"device_1"_s;
  // Only authToken is set to an empty string; deviceToken keeps its default, so the two false
  // results below cover both cases.
  signedOut.authToken = QString();
  const Json out = sessionJson(AppSession(signedOut));
  EXPECT_EQ(out["signedIn"], false);
  EXPECT_EQ(out["deviceBound"], false);
  // Indexing a const Json requires the key to exist, so these fields have to be written as null,
  // not left out.
  EXPECT_TRUE(out["userEmail"].is_null());
  EXPECT_TRUE(out["selectedNodeTag"].is_null());
}

TEST(CliJsonViewsTest, TheAccountLeavesTheRolledTokenOut) {
  AccountSnapshot account;
  account.state = u"expired"_s;
  account.stateLabel = u"已到期"_s;
  account.token = u"rolled-token"_s;
  // In order: no expiry, 1.5 GB used, a limit of 100 GB and 3 devices. The limit is printed as
  // 100.0 because it is written as a floating-point number.
  account.subscription = SubscriptionSummary{std::nullopt, 1.5, 100, 3};
  UserDevice device;
  device.id = u"dev_1"_s;
  device.deviceId = u"device_1"_s;
  account.devices = {device};

  const Json json = accountJson(account);
  // Searching the whole text catches the token under any key or nested in another object; the key
  // check after it holds whatever the value is.
  EXPECT_EQ(json.dump().find("rolled-token"), std::string::npos);
  EXPECT_FALSE(json.contains("token"));
  EXPECT_EQ(json["subscription"].dump(),
            R"({"expireAt":null,"trafficUsedGb":1.5,"trafficLimitGb":100.0,"deviceLimit":3})");
  // The device was given no name, which must read as null and not as an empty string.
  EXPECT_TRUE(json["devices"][0]["name"].is_null());
  EXPECT_TRUE(accountJson(std::nullopt).is_null());
}

TEST(CliJsonViewsTest, NodesAndConnectionsGiveNullForWhatIsAbsent) {
  // No region is passed in, so the region fields expected below are derived from the node's own
  // data.
  const ProxyNode unmeasured(u"HK-01"_s, u"vmess"_s, u"hk.example"_s, 443);
  EXPECT_EQ(nodeJson(unmeasured).dump(),
            R"({"tag":"HK-01","type":"vmess","server":"hk.example","serverPort":443,)"
            R"("region":"香港","regionLabel":"香港","regionCode":"HK","latencyMs":null,)"
            R"("shownLatencyMs":null})");
  // A latency of -1 stays a number in both fields, which keeps it distinct from the null of a node
  // never measured.
  const Json failed = nodeJson(ProxyNode(u"Frankfurt"_s).withMeasuredLatency(-1));
  EXPECT_EQ(failed["latencyMs"], -1);
  EXPECT_EQ(failed["shownLatencyMs"], -1);
  EXPECT_TRUE(failed["regionCode"].is_null());

  EXPECT_EQ(connectionJson(ConnectionStateView::connectingView()).dump(),
            R"({"status":"connecting","label":"连接中","activeNode":null,"nodeCount":null,)"
            R"("detail":null})");
  // The three arguments come back as activeNode, nodeCount and detail, while status and label
  // follow from the kind of view.
  EXPECT_EQ(
      connectionJson(ConnectionStateView::connectedView(u"HK-01"_s, 3, u"规则模式 · x"_s)).dump(),
      R"({"status":"connected","label":"已连接","activeNode":"HK-01","nodeCount":3,)"
      R"("detail":"规则模式 · x"})");
}

}  // namespace
}  // namespace nimbo::cli
