// A whole session through the real `nimbo` program against the testbed service over HTTPS:
// signing in, the account overview, nodes, the configuration a connect would run, rules,
// language, notifications, devices and signing out; the errors a user sees on the way; and the
// usage errors that stop a command before it does anything.
#include <gtest/gtest.h>

#include <QFile>

#include "cli_harness.h"
#include "support/testbed_service.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Shared by createAccount and signIn, so the account made on the service and the login that
// follows use the same password. serviceSecrets also puts it first among the texts that must not
// be printed.
const QString kPassword = u"correct horse 1"_s;

// GoogleTest builds a new fixture object for each test, so a test starts with its own service
// object, its own command-line harness and an empty `outputs`. A test makes its account through
// the service's control calls, then acts as a user through nimbo(), which collects what the
// commands print.
class CliSessionTest : public testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so a service that did not start
  // gives one clear failure instead of a string of connection errors.
  void SetUp() override { ASSERT_TRUE(testbed.running()); }

  // The three fixed fields are written after `extra` is moved in, so they win over fields of the
  // same name there. A failed assertion returns from this helper only: the calling test is marked
  // as failed but runs on.
  void createAccount(const QString& email, Json extra = Json::object()) {
    Json body = std::move(extra);
    body["email"] = email.toStdString();
    body["password"] = kPassword.toStdString();
    body["verified"] = true;
    const auto reply = testbed.control(u"/testbed/accounts"_s, body);
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
  }

  // Tests of this fixture should run commands through here and not through cli.run(): both output
  // streams are added to `outputs`, and the credential search at the end of the session test looks
  // nowhere else.
  CliResult nimbo(const QStringList& arguments, const QByteArray& input = {}) {
    CliResult result = cli.run(arguments, input);
    outputs << result.out << result.err;
    return result;
  }

  // The password goes in as a line on standard input, so it is not part of the argument list.
  // Later commands leave out --base-url and still reach the testbed, because the login stores the
  // address in the session.
  void signIn(const QString& email) {
    const CliResult login = nimbo({u"login"_s, u"--email"_s, email, u"--password-stdin"_s,
                                   u"--base-url"_s, testbed.baseUrl()},
                                  kPassword.toUtf8() + "\n");
    ASSERT_EQ(login.exitCode, 0) << login;
  }

  // Every credential the service has handed out: none may ever be printed.
  QStringList serviceSecrets() const {
    QStringList secrets{kPassword};
    const Json state = testbed.call("GET", u"/testbed/state"_s).body;
    // The empty array given to value() as a fallback lets an account without tokens or devices add
    // nothing, where a plain lookup of a missing key would not be allowed on a const object.
    for (const Json& account : state.value("accounts", Json::array())) {
      for (const Json& token : account.value("tokens", Json::array())) {
        if (token.is_string()) secrets << QString::fromStdString(token.get<std::string>());
      }
      for (const Json& device : account.value("devices", Json::array())) {
        // `contains` has to come first: `device` is const, and operator[] on a const object must
        // not be used with a missing key. is_string() then keeps a null token away from
        // get<std::string>(), which would throw.
        if (device.contains("token") && device["token"].is_string()) {
          secrets << QString::fromStdString(device["token"].get<std::string>());
        }
      }
    }
    return secrets;
  }

  TestbedService testbed;
  CliHarness cli;
  // Everything nimbo printed in this test.
  QStringList outputs;
};

// Searches depth first and compares member names, not values. For "token" in
// {"account":{"devices":[{"token":"x"}]}} it goes through the object, the array and the inner
// object before it returns true. Strings, numbers, null and empty containers give false.
bool hasKey(const Json& value, const std::string& key) {
  if (value.is_object()) {
    for (const auto& [name, member] : value.items()) {
      if (name == key || hasKey(member, key)) return true;
    }
  }
  if (value.is_array()) {
    for (const Json& item : value) {
      if (hasKey(item, key)) return true;
    }
  }
  return false;
}

// The steps build on one another through the stored session and the account on the service, so
// their order matters: the rules, language and device steps each put back or use up what they
// change, and signing out comes after everything that needs a login.
TEST_F(CliSessionTest, AWholeSessionFromSignInToSignOut) {
  createAccount(u"walk@example.com"_s);
  signIn(u"walk@example.com"_s);

  // The overview: the session's settings by their stored texts, tokens only as booleans.
  const CliResult status = nimbo({u"status"_s, u"--json"_s});
  ASSERT_EQ(status.exitCode, 0) << status;
  const Json document = status.json();
  // A reference into `document`, which must therefore stay alive and unchanged: the device id read
  // here is compared again after signing out, at the end of the test.
  const Json& session = document["session"];
  EXPECT_EQ(session["baseUrl"], testbed.baseUrl().toStdString());
  EXPECT_EQ(session["userEmail"], "walk@example.com");
  EXPECT_EQ(session["signedIn"], true);
  EXPECT_EQ(session["deviceBound"], true);
  EXPECT_EQ(session["nodeSelectionMode"], "smart");
  EXPECT_EQ(session["routingMode"], "rule");
  EXPECT_EQ(session["connectionMode"], "local_proxy");
  EXPECT_EQ(session["locale"], "zh-CN");
  EXPECT_EQ(session["customRules"], Json::array());
  EXPECT_TRUE(session["deviceId"].get<std::string>().starts_with("device_"));
  // The search covers the whole document, so a token nested under the account or a device would be
  // found as well as one in the session.
  EXPECT_FALSE(hasKey(document, "authToken"));
  EXPECT_FALSE(hasKey(document, "deviceToken"));
  EXPECT_FALSE(hasKey(document, "token"));
  EXPECT_EQ(document["account"]["state"], "active");
  // Signing in has bound exactly one device, and it is this installation: the id in the service's
  // list equals the one in the local session.
  ASSERT_EQ(document["account"]["devices"].size(), 1u);
  EXPECT_EQ(document["account"]["devices"][0]["deviceId"], session["deviceId"]);
  EXPECT_EQ(document["connection"]["status"], "disconnected");
  EXPECT_EQ(document["connection"]["label"], "未连接");

  // Nodes, measured against the service's loopback node servers and in standard order.
  const CliResult nodes = nimbo({u"nodes"_s, u"--json"_s});
  ASSERT_EQ(nodes.exitCode, 0) << nodes;
  const Json list = nodes.json();
  ASSERT_TRUE(list.is_array());
  ASSERT_FALSE(list.empty());
  // Names and order both count, since two vectors are compared below. This relies on `Json`
  // keeping members in the order they were written; with sorted members "latencyMs" would come
  // first and the comparison would fail.
  const std::vector<std::string> keys{"tag",        "type",      "server",
                                      "serverPort", "region",    "regionLabel",
                                      "regionCode", "latencyMs", "shownLatencyMs"};
  bool sawFailure = false;
  for (const Json& node : list) {
    std::vector<std::string> present;
    for (const auto& [key, value] : node.items()) present.push_back(key);
    EXPECT_EQ(present, keys);
    ASSERT_TRUE(node["latencyMs"].is_number()) << node.dump();
    // Measured nodes come first, failed ones last.
    const bool failed = node["latencyMs"].get<int>() <= 0;
    // `sawFailure` stays true once set, so a measured node after a failed one is an error.
    // Latencies 12, 30, -1, 0 pass; with 12, -1, 30 the third node finds sawFailure true and
    // failed false, and the expectation fails.
    EXPECT_FALSE(sawFailure && !failed) << list.dump();
    sawFailure = sawFailure || failed;
  }
  // Without at least one failed node the order check above would have nothing to compare, so the
  // testbed has to offer one.
  EXPECT_TRUE(sawFailure) << "the testbed offers unreachable nodes";
  const CliResult unmeasured = nimbo({u"nodes"_s, u"--no-measure"_s, u"--json"_s});
  ASSERT_EQ(unmeasured.exitCode, 0) << unmeasured;
  // Skipping the measurement must not drop nodes: the count stays the same, and both latency
  // fields are present as null rather than as a zero or negative number, which would read as a
  // failed measurement.
  ASSERT_EQ(unmeasured.json().size(), list.size());
  for (const Json& node : unmeasured.json()) {
    EXPECT_TRUE(node["latencyMs"].is_null() && node["shownLatencyMs"].is_null()) << node.dump();
  }

  // The configuration a connect would start, in both routing modes and for a chosen node; the
  // choices given here are not stored.
  const std::string tag = list[1]["tag"];
  const CliResult ruleConfig = nimbo({u"config"_s});
  const CliResult globalConfig =
      nimbo({u"config"_s, u"--routing"_s, u"global"_s, u"--node"_s, QString::fromStdString(tag)});
  ASSERT_EQ(ruleConfig.exitCode, 0) << ruleConfig;
  ASSERT_EQ(globalConfig.exitCode, 0) << globalConfig;
  const Json rule = ruleConfig.json();
  const Json global = globalConfig.json();
  // Parsing the output and dumping it again with an indent of two must give back the same text,
  // which fixes the layout as well as the content. trimmed() takes off the line end after the
  // document.
  EXPECT_EQ(ruleConfig.out.trimmed().toStdString(), rule.dump(2)) << "two-space indented";
  // Both routing modes listen on the same local proxy port; what sets them apart is the route,
  // where rule mode has a "rule_set" and global mode has none.
  const Json localInbound =
      Json::parse(R"([{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":7897}])");
  EXPECT_EQ(rule["inbounds"], localInbound);
  EXPECT_EQ(global["inbounds"], localInbound);
  EXPECT_TRUE(rule["route"].contains("rule_set")) << rule["route"].dump();
  EXPECT_FALSE(global["route"].contains("rule_set")) << global["route"].dump();
  for (const Json& outbound : global["outbounds"]) {
    // value() gives an empty string for an outbound without a tag, so such entries are passed
    // over. The outbound tagged "proxy" must name the node given with --node as its default.
    if (outbound.value("tag", "") == "proxy") {
      EXPECT_EQ(outbound["default"], tag);
    }
  }
  const Json after = nimbo({u"status"_s, u"--json"_s}).json();
  EXPECT_EQ(after["session"]["routingMode"], "rule");
  EXPECT_EQ(after["session"]["nodeSelectionMode"], "smart");

  // The connection mode changes how traffic enters: the first inbound becomes a "tun" one in place
  // of the "mixed" listener. The status call that follows shows that --mode, too, holds for this
  // one run.
  const CliResult tunConfig = nimbo({u"config"_s, u"--mode"_s, u"native_tunnel"_s});
  ASSERT_EQ(tunConfig.exitCode, 0) << tunConfig;
  const Json tun = tunConfig.json();
  ASSERT_FALSE(tun["inbounds"].empty());
  EXPECT_EQ(tun["inbounds"][0]["type"], "tun");
  EXPECT_EQ(nimbo({u"status"_s, u"--json"_s}).json()["session"]["connectionMode"], "local_proxy");

  const CliResult unknownNode = nimbo({u"config"_s, u"--node"_s, u"no such node"_s});
  // The command line itself is well formed, so this is a failure of the run with exit code 1, not
  // a usage error with exit code 2. The message repeats the name that was not found.
  EXPECT_EQ(unknownNode.exitCode, 1) << unknownNode;
  EXPECT_TRUE(unknownNode.err.contains(u"no such node"_s)) << unknownNode;

  // Rules: added as the rule editor stores them (value trimmed), switched, and removed.
  const CliResult added =
      nimbo({u"rules"_s, u"add"_s, u"--type"_s, u"domain_suffix"_s, u"--value"_s,
             u"  .Example.org "_s, u"--action"_s, u"direct"_s, u"--json"_s});
  ASSERT_EQ(added.exitCode, 0) << added;
  const Json rules = added.json();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0]["type"], "domain_suffix");
  // Storing a rule trims the blanks around the value but keeps its case and leading dot. The
  // configuration is stricter: "  .Example.org " is stored as ".Example.org" and appears in the
  // route rules as "example.org", which is checked below.
  EXPECT_EQ(rules[0]["value"], ".Example.org");
  EXPECT_EQ(rules[0]["action"], "direct");
  EXPECT_EQ(rules[0]["enabled"], true);
  // The id comes from the command's JSON output, and the disable and remove commands below need it
  // to name the rule.
  const QString ruleId = QString::fromStdString(rules[0]["id"].get<std::string>());
  EXPECT_TRUE(nimbo({u"config"_s}).out.contains(u"\"example.org\""_s)) << "in the route rules";
  EXPECT_EQ(nimbo({u"rules"_s, u"disable"_s, ruleId}).exitCode, 0);
  const CliResult listed = nimbo({u"rules"_s, u"list"_s, u"--json"_s});
  ASSERT_EQ(listed.exitCode, 0) << listed;
  EXPECT_EQ(listed.json()[0]["enabled"], false);
  // Compared as whole documents, so `status` and `rules list` must describe a rule with the same
  // fields and values, including the "enabled" flag that was just switched off.
  EXPECT_EQ(nimbo({u"status"_s, u"--json"_s}).json()["session"]["customRules"], listed.json());
  // An unknown id is an error rather than a silent success. The real rule is removed next, and the
  // list must then be an empty array, not null.
  EXPECT_EQ(nimbo({u"rules"_s, u"remove"_s, u"rule_missing"_s}).exitCode, 1);
  EXPECT_EQ(nimbo({u"rules"_s, u"remove"_s, ruleId}).exitCode, 0);
  EXPECT_EQ(nimbo({u"rules"_s, u"list"_s, u"--json"_s}).json(), Json::array());

  // The language is stored and every later run speaks it.
  EXPECT_EQ(nimbo({u"locale"_s, u"en"_s}).exitCode, 0);
  const CliResult english = nimbo({u"status"_s});
  EXPECT_TRUE(english.out.contains(u"Language: English"_s)) << english;
  // The short form "zh" is accepted and reported as "zh-CN". The switch back is also needed by the
  // steps below, which expect Chinese text, such as the message after the device is revoked.
  EXPECT_EQ(nimbo({u"locale"_s, u"zh"_s, u"--json"_s}).json(), Json({{"locale", "zh-CN"}}));

  // Notifications: listed, then marked read.
  const auto notice = testbed.control(
      u"/testbed/notifications"_s,
      Json{{"email", "walk@example.com"}, {"title", "维护通知"}, {"body", "今晚维护"}});
  ASSERT_EQ(notice.status, 200) << notice.body.dump();
  // The service chooses the id, so it is taken from the reply and handed to --read later.
  const std::string noticeId = notice.body["id"];
  const Json inbox = nimbo({u"notifications"_s, u"--json"_s}).json();
  EXPECT_EQ(inbox["unreadCount"], 1);
  ASSERT_EQ(inbox["notifications"].size(), 1u);
  EXPECT_EQ(inbox["notifications"][0]["title"], "维护通知");
  const CliResult read =
      nimbo({u"notifications"_s, u"--read"_s, QString::fromStdString(noticeId), u"--json"_s});
  ASSERT_EQ(read.exitCode, 0) << read;
  // The reply to --read already shows the new state, with no unread notices left and the notice
  // still listed, so no second listing is needed.
  EXPECT_EQ(read.json()["unreadCount"], 0);
  EXPECT_EQ(read.json()["notifications"][0]["unread"], false);
  EXPECT_EQ(nimbo({u"notifications"_s, u"--read"_s, u"ntf_missing"_s}).exitCode, 1);

  // Devices: a revocation needs --yes; without it nothing is sent.
  const Json devices = nimbo({u"devices"_s, u"--json"_s}).json();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices[0]["current"], true);
  // --revoke takes the "id" field of this listing. There is one device, so it is the current one,
  // and revoking it undoes this installation's own binding.
  const QString deviceId = QString::fromStdString(devices[0]["id"].get<std::string>());
  const CliResult refused = nimbo({u"devices"_s, u"--revoke"_s, deviceId});
  EXPECT_EQ(refused.exitCode, 1) << refused;
  EXPECT_TRUE(refused.err.contains(u"--yes"_s)) << refused;
  // A fresh listing from the service shows that the refused command left the device active.
  EXPECT_EQ(nimbo({u"devices"_s, u"--json"_s}).json()[0]["status"], "active");
  const CliResult revoked = nimbo({u"devices"_s, u"--revoke"_s, deviceId, u"--yes"_s});
  ASSERT_EQ(revoked.exitCode, 0) << revoked;
  EXPECT_TRUE(revoked.out.contains(u"当前设备已解绑"_s)) << revoked;
  EXPECT_EQ(nimbo({u"status"_s, u"--json"_s}).json()["session"]["deviceBound"], true)
      << "the next account load binds this device again";

  // Signing out keeps the device id and the settings, and ends the signed-in commands.
  ASSERT_EQ(nimbo({u"logout"_s}).exitCode, 0);
  const Json signedOut = nimbo({u"status"_s, u"--json"_s}).json();
  EXPECT_EQ(signedOut["session"]["signedIn"], false);
  EXPECT_EQ(signedOut["session"]["deviceBound"], false);
  // Signing out drops the binding but not the identity: the id must equal the one read right after
  // signing in.
  EXPECT_EQ(signedOut["session"]["deviceId"], session["deviceId"]);
  EXPECT_TRUE(signedOut["account"].is_null());
  const CliResult nodesSignedOut = nimbo({u"nodes"_s});
  EXPECT_EQ(nodesSignedOut.exitCode, 1);
  EXPECT_TRUE(nodesSignedOut.err.contains(u"nimbo login"_s)) << nodesSignedOut;

  // Runs last so that it covers the output of all the commands above. Joining with a line break
  // keeps the end of one output from running into the start of the next and forming a match by
  // chance.
  const QString printed = outputs.join(u'\n');
  for (const QString& secret : serviceSecrets()) {
    EXPECT_FALSE(printed.contains(secret)) << "printed a credential";
  }
}

TEST_F(CliSessionTest, ServiceErrorsAreReportedWithTheClientTexts) {
  createAccount(u"errors@example.com"_s);

  // Spelled out instead of calling signIn(), which asserts that the login succeeds.
  const CliResult wrong = nimbo({u"login"_s, u"--email"_s, u"errors@example.com"_s,
                                 u"--password-stdin"_s, u"--base-url"_s, testbed.baseUrl()},
                                "not the password\n");
  EXPECT_EQ(wrong.exitCode, 1) << wrong;
  EXPECT_EQ(wrong.err.trimmed(), u"邮箱或密码不正确。"_s) << wrong;
  EXPECT_EQ(nimbo({u"status"_s, u"--json"_s}).json()["session"]["signedIn"], false);

  // Port 9 on loopback: nobody listens.
  const CliResult unreachable =
      nimbo({u"login"_s, u"--email"_s, u"errors@example.com"_s, u"--password-stdin"_s,
             u"--base-url"_s, u"https://127.0.0.1:9"_s},
            kPassword.toUtf8() + "\n");
  EXPECT_EQ(unreachable.exitCode, 1) << unreachable;
  // Only the start is compared, which leaves room for details after the sentence; the wrong
  // password above must give its sentence and nothing more.
  EXPECT_TRUE(unreachable.err.startsWith(u"无法连接到服务器。"_s)) << unreachable;

  // Passes the testbed's address again, so nothing here depends on what the failed login to port 9
  // left behind.
  signIn(u"errors@example.com"_s);
  // A lapsed plan: no nodes, and the configuration request says why.
  testbed.control(u"/testbed/plan"_s, Json{{"email", "errors@example.com"}, {"state", "expired"}});
  const CliResult nodes = nimbo({u"nodes"_s, u"--json"_s});
  // An empty node list is a valid answer, with exit code 0 and an empty array. Asking for a
  // configuration under the same plan is an error, and standard output stays empty so that a pipe
  // receives no partial document.
  EXPECT_EQ(nodes.exitCode, 0) << nodes;
  EXPECT_EQ(nodes.json(), Json::array());
  const CliResult config = nimbo({u"config"_s});
  EXPECT_EQ(config.exitCode, 1) << config;
  EXPECT_EQ(config.err.trimmed(), u"套餐已到期，请续费后再连接。"_s) << config;
  EXPECT_TRUE(config.out.isEmpty()) << config;

  // An expired login becomes an error that sends the user to `nimbo login`; the session stays.
  const auto fault =
      testbed.control(u"/testbed/faults"_s, Json{{"method", "POST"},
                                                 {"path", "/v1/devices/register"},
                                                 {"status", 401},
                                                 {"body", R"({"error":"session_expired"})"},
                                                 {"times", 2}});
  ASSERT_EQ(fault.status, 200) << fault.body.dump();
  // The fault above answers two requests. This `status` uses up the first and the `nodes` below
  // the second, so the last `status` succeeds. Another command placed between them that registers
  // the device would shift the count.
  const CliResult expired = nimbo({u"status"_s, u"--json"_s});
  EXPECT_EQ(expired.exitCode, 1) << expired;
  EXPECT_TRUE(expired.err.contains(u"nimbo login"_s)) << expired;
  // Even when it fails, `status --json` prints a complete document on standard output, while the
  // advice to sign in again goes to standard error.
  EXPECT_EQ(expired.json()["session"]["signedIn"], true);
  const CliResult expiredNodes = nimbo({u"nodes"_s});
  EXPECT_EQ(expiredNodes.exitCode, 1) << expiredNodes;
  EXPECT_TRUE(expiredNodes.err.contains(u"nimbo login"_s)) << expiredNodes;
  EXPECT_EQ(nimbo({u"status"_s}).exitCode, 0) << "the fault is used up";
}

// A notification is the service's text, printed on the user's terminal: escape sequences in it
// could retitle the window, clear the screen or move the cursor over earlier lines.
TEST_F(CliSessionTest, HostileNotificationTextIsPrintedHarmlessly) {
  createAccount(u"hostile@example.com"_s);
  signIn(u"hostile@example.com"_s);
  const std::string title = "\x1b]0;owned\x07\x1b[2J\x1b[H维护通知\r\x7f";
  // \xc2\x9b is the UTF-8 form of the control character U+009B. The literal is split after it
  // because a hex escape takes in all the hex digits that follow, so "1A" would otherwise become
  // part of the escape.
  const std::string body =
      "line one\nline two\x1b[31m red \xc2\x9b"
      "1A";
  const auto notice =
      testbed.control(u"/testbed/notifications"_s,
                      Json{{"email", "hostile@example.com"}, {"title", title}, {"body", body}});
  ASSERT_EQ(notice.status, 200) << notice.body.dump();

  const CliResult listed = nimbo({u"notifications"_s});
  ASSERT_EQ(listed.exitCode, 0) << listed;
  for (const QChar c : listed.out + listed.err) {
    const char16_t u = c.unicode();
    // Two ranges are refused: below 0x20 except line break and tab, and 0x7F to 0x9F. Escape,
    // 0x1B, falls in the first and U+009B in the second, while Chinese characters such as U+7EF4
    // lie far above both.
    EXPECT_FALSE((u < 0x20 && u != u'\n' && u != u'\t') || (u >= 0x7F && u <= 0x9F))
        << "control character " << int(u) << " printed";
  }
  EXPECT_TRUE(listed.out.contains(u"维护通知"_s)) << listed;
  EXPECT_FALSE(listed.out.contains(u"owned"_s)) << "the window title's text is left over";
  EXPECT_TRUE(listed.out.contains(u"line one\n"_s)) << "a line break in the body is kept";
  EXPECT_TRUE(listed.out.contains(u" red "_s)) << listed;

  // JSON output carries the text unchanged, every control escaped.
  const CliResult json = nimbo({u"notifications"_s, u"--json"_s});
  ASSERT_EQ(json.exitCode, 0) << json;
  EXPECT_FALSE(json.out.contains(QChar(0x1B)));
  EXPECT_FALSE(json.out.contains(QChar(0x9B)));
  // Escaping must not lose anything: parsing the output gives back the exact title and body that
  // were sent, control characters included.
  EXPECT_EQ(json.json()["notifications"][0]["title"], title);
  EXPECT_EQ(json.json()["notifications"][0]["body"], body);
}

TEST_F(CliSessionTest, RegisteringShowsTheActivationNotice) {
  // The same arguments serve both runs, so the second meets an address that is already registered.
  // The referral code has blanks around it, and registering must still succeed.
  const QStringList arguments{u"register"_s,         u"--email"_s,     u"new@example.com"_s,
                              u"--password-stdin"_s, u"--referral"_s,  u" NOSUCHCODE "_s,
                              u"--base-url"_s,       testbed.baseUrl()};
  // The password and, on the second line, its confirmation.
  const QByteArray secrets = "long enough\nlong enough\n";
  const CliResult created = nimbo(arguments, secrets);
  ASSERT_EQ(created.exitCode, 0) << created;
  EXPECT_TRUE(created.out.contains(u"new@example.com"_s)) << created;
  EXPECT_EQ(nimbo({u"status"_s, u"--json"_s}).json()["session"]["signedIn"], false)
      << "registering does not sign in";
  // One password line is enough, since the confirmation line is optional. The command therefore
  // gets as far as the service and fails there with exit code 1, not with the 2 of a usage error.
  const CliResult again = nimbo(arguments, "long enough\n");
  EXPECT_EQ(again.exitCode, 1) << again;
  EXPECT_EQ(again.err.trimmed(), u"注册失败，请检查邮箱是否已被使用，或稍后重试。"_s) << again;
}

// Needs no service and no account, so it uses a harness of its own instead of the fixture.
TEST(CliLocalFailureTest, APreferencesFileThatCannotBeWrittenIsNamed) {
  CliHarness cli;
  // Below a regular file nothing can be created, whoever runs the test.
  const QString blocker = cli.tempDir() + u"/not-a-folder"_s;
  QFile file(blocker);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.close();
  const QString preferences = blocker + u"/nimbo.ini"_s;
  // One command that shows settings and one that changes them: both must fail and name the file,
  // so an unusable --prefs path is not passed over even where nothing is to be changed.
  for (const QStringList& arguments :
       {QStringList{u"status"_s},
        QStringList{u"rules"_s, u"add"_s, u"--type"_s, u"domain"_s, u"--value"_s, u"a.example"_s,
                    u"--action"_s, u"proxy"_s}}) {
    const CliResult result = cli.run(arguments + QStringList{u"--prefs"_s, preferences});
    EXPECT_EQ(result.exitCode, 1) << result;
    EXPECT_TRUE(result.err.contains(preferences)) << result;
  }
}

// Command lines that are refused before anything is sent or stored: exit code 2, the reason and
// the usage on standard error, nothing on standard output.
struct UsageCase {
  QStringList arguments;
  // Standard input (closed at once; a pipe, never a terminal).
  QByteArray input;

  // Not explicit on purpose: the list of cases below holds plain QStringList values, which
  // testing::Values converts through this constructor. Leaving out `in` means the command finds
  // its input at an end at once.
  UsageCase(QStringList args, QByteArray in = {})
      : arguments(std::move(args)), input(std::move(in)) {}
  // GoogleTest finds this by its name and argument type and uses it to describe a failing case;
  // without it the case would be shown as raw bytes.
  friend void PrintTo(const UsageCase& c, std::ostream* os) {
    *os << c.arguments.join(u' ').toStdString() << " <<< " << c.input.toStdString();
  }
};

class CliUsageTest : public testing::TestWithParam<UsageCase> {
 protected:
  CliHarness cli;
};

TEST_P(CliUsageTest, IsRefusedWithUsage) {
  const CliResult result = cli.run(GetParam().arguments, GetParam().input);
  EXPECT_EQ(result.exitCode, 2) << result;
  EXPECT_TRUE(result.err.contains(u"usage: nimbo"_s)) << result;
  EXPECT_TRUE(result.out.isEmpty()) << result;
}

// Some cases differ from a valid line in one detail: `--mode tun` where the accepted word is
// native_tunnel, an ip_cidr value without a prefix length, the action "reject" where "block"
// exists, or a confirmation that differs in the case of its last letter. No name generator is
// given, so cases are named by position and a new one is best added at the end.
INSTANTIATE_TEST_SUITE_P(
    BadCommandLines, CliUsageTest,
    testing::Values(
        QStringList{}, QStringList{u"frobnicate"_s}, QStringList{u"status"_s, u"--bogus"_s},
        QStringList{u"status"_s, u"--json=yes"_s}, QStringList{u"devices"_s, u"extra"_s},
        QStringList{u"nodes"_s, u"--node"_s, u"HK-01"_s},
        QStringList{u"connect"_s, u"--routing"_s, u"fast"_s},
        QStringList{u"connect"_s, u"--mode"_s, u"tun"_s}, QStringList{u"config"_s, u"--node"_s},
        QStringList{u"connect"_s, u"--node"_s, u"HK-01"_s, u"--smart"_s},
        QStringList{u"connect"_s, u"--json"_s, u"--json"_s}, QStringList{u"rules"_s},
        QStringList{u"rules"_s, u"shuffle"_s}, QStringList{u"rules"_s, u"remove"_s},
        QStringList{u"rules"_s, u"list"_s, u"--type"_s, u"domain"_s},
        QStringList{u"rules"_s, u"add"_s, u"--type"_s, u"url"_s, u"--value"_s, u"a.com"_s,
                    u"--action"_s, u"proxy"_s},
        QStringList{u"rules"_s, u"add"_s, u"--type"_s, u"domain"_s, u"--value"_s, u"a.com"_s,
                    u"--action"_s, u"reject"_s},
        QStringList{u"rules"_s, u"add"_s, u"--type"_s, u"domain"_s, u"--value"_s, u"not a domain"_s,
                    u"--action"_s, u"proxy"_s},
        QStringList{u"rules"_s, u"add"_s, u"--type"_s, u"ip_cidr"_s, u"--value"_s, u"10.0.0.0"_s,
                    u"--action"_s, u"block"_s},
        QStringList{u"locale"_s, u"fr"_s}, QStringList{u"locale"_s},
        // No password flag and standard input is no terminal to prompt on.
        UsageCase({u"login"_s, u"--email"_s, u"a@example.com"_s}, "long enough\n"),
        UsageCase({u"login"_s, u"--email"_s, u"a@example.com"_s, u"--password"_s,
                   u"long enough"_s}),
        UsageCase({u"login"_s, u"--email"_s, u"a@example.com"_s, u"--password=long enough"_s,
                   u"--password-stdin"_s},
                  "long enough\n"),
        UsageCase({u"register"_s, u"--email"_s, u"a@example.com"_s, u"--password-stdin"_s,
                   u"--confirm"_s, u"long enough"_s},
                  "long enough\n"),
        UsageCase({u"login"_s, u"--email"_s, u"nobody"_s, u"--password-stdin"_s}, "long enough\n"),
        UsageCase({u"login"_s, u"--email"_s, u"a@example.com"_s, u"--password-stdin"_s}, "short\n"),
        UsageCase({u"login"_s, u"--email"_s, u"a@example.com"_s, u"--password-stdin"_s}),
        UsageCase({u"register"_s, u"--email"_s, u"a@example.com"_s, u"--password-stdin"_s},
                  "long enough\nlong enougH\n")));

}  // namespace
}  // namespace nimbo::test
