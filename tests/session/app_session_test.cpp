/*
 * Checks the values a stored session is made of: the enumerations with their texts and labels, the
 * custom rules with their JSON form, the session with its copy methods, and the generated ids. One
 * parameterized fixture serves the enumerations, with an EnumCase hiding the type behind plain
 * functions. Reading is lenient: an unknown enumeration text gives the first member, and a rule
 * with missing members is filled in. The session tests start from signedInSession() and compare
 * whole field sets, so a change to a field that should have stayed also shows up.
 */
#include "session/app_session.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QRegularExpression>
#include <QSet>
#include <functional>

#include "session/custom_rule.h"
#include "session/ids.h"
#include "vocabulary/enums.h"

namespace nimbo {
namespace {

// ---- enumerations ----

struct EnumCase {
  // Becomes the end of the test name, so it must be unique in the list and made of letters, digits
  // and underscores.
  const char* name;
  // Hides the enumeration type, so that cases for different enumerations fit into one list and one
  // fixture.
  std::function<QList<QString>()> values;
  std::function<QList<QString>()> labels;
  // value() of fromValue() of a text.
  std::function<QString(std::optional<QString>)> roundTrip;
  // The order counts: the list is compared with members<E>() as it stands, and its front is taken
  // as the fallback. It must not be empty.
  QList<QString> expectedValues;
  QList<QString> expectedLabels;
};

// Builds the case for one enumeration. E survives just inside the three lambdas, which capture
// nothing and look up the members when a test calls them.
template <typename E>
EnumCase enumCase(const char* name, QList<QString> expectedValues, QList<QString> expectedLabels) {
  // The initializers go by position. Values and labels have the same types, so swapping them would
  // still compile and show up just as failing tests.
  return EnumCase{name,
                  [] {
                    QList<QString> out;
                    for (const E member : members<E>()) out.append(value(member));
                    return out;
                  },
                  [] {
                    QList<QString> out;
                    for (const E member : members<E>()) out.append(label(member));
                    return out;
                  },
                  [](std::optional<QString> text) { return value(fromValue<E>(text)); },
                  std::move(expectedValues),
                  std::move(expectedLabels)};
}

class StoredEnumTest : public testing::TestWithParam<EnumCase> {};

// These texts are what the preferences file holds. Renaming one would make a setting stored
// earlier read as the first member.
TEST_P(StoredEnumTest, HasItsStoredTextsAndLabelsInOrder) {
  EXPECT_EQ(GetParam().values(), GetParam().expectedValues);
  EXPECT_EQ(GetParam().labels(), GetParam().expectedLabels);
}

// Goes from text to member and back. A later member that fromValue() did not know would come back
// with the text of the first one.
TEST_P(StoredEnumTest, ReadsEveryStoredTextBack) {
  for (const QString& text : GetParam().expectedValues) {
    EXPECT_EQ(GetParam().roundTrip(text), text);
  }
}

TEST_P(StoredEnumTest, FallsBackToTheFirstMember) {
  // The order of the members has a meaning: whichever comes first is what unreadable settings turn
  // into.
  const QString first = GetParam().expectedValues.front();
  EXPECT_EQ(GetParam().roundTrip(std::nullopt), first);
  // A null text that is given takes another path than no text at all, but must end at the same
  // member.
  EXPECT_EQ(GetParam().roundTrip(QString()), first);
  EXPECT_EQ(GetParam().roundTrip(QStringLiteral("unknown")), first);
  // Case-sensitive (every stored text has lower-case letters), no trimming.
  for (const QString& text : GetParam().expectedValues) {
    // For example, "MANUAL" and "manual " both give smart, although "manual" is a stored text.
    EXPECT_EQ(GetParam().roundTrip(text.toUpper()), first);
    EXPECT_EQ(GetParam().roundTrip(text + QLatin1Char(' ')), first);
  }
}

INSTANTIATE_TEST_SUITE_P(
    All, StoredEnumTest,
    testing::Values(
        enumCase<NodeSelectionMode>("NodeSelectionMode", {"smart", "manual"}, {"智能", "手动"}),
        enumCase<RoutingMode>("RoutingMode", {"rule", "global"}, {"规则", "全局"}),
        enumCase<ConnectionMode>("ConnectionMode", {"local_proxy", "native_tunnel"},
                                 {"本地代理", "TUN"}),
        enumCase<AppLocale>("AppLocale", {"zh-CN", "en-US"}, {"中文", "English"}),
        enumCase<CustomRuleType>("CustomRuleType", {"domain_suffix", "domain", "ip_cidr"},
                                 {"域名后缀", "完整域名", "IP/CIDR"}),
        enumCase<CustomRuleAction>("CustomRuleAction", {"proxy", "direct", "block"},
                                   {"代理", "直连", "拦截"})),
    [](const testing::TestParamInfo<EnumCase>& info) { return std::string(info.param.name); });

// The language part alone or another letter case falls back to Chinese, the first member.
TEST(AppLocaleTest, OnlyTheFullTagSelectsEnglish) {
  EXPECT_EQ(fromValue<AppLocale>(QStringLiteral("en-US")), AppLocale::en);
  EXPECT_EQ(fromValue<AppLocale>(QStringLiteral("en")), AppLocale::zh);
  EXPECT_EQ(fromValue<AppLocale>(QStringLiteral("en-us")), AppLocale::zh);
}

TEST(EffectiveConnectionModeTest, KeepsKnownModesAndDefaultsTheRest) {
  EXPECT_EQ(effectiveConnectionMode(ConnectionMode::nativeTunnel), ConnectionMode::nativeTunnel);
  EXPECT_EQ(effectiveConnectionMode(ConnectionMode::localProxy), ConnectionMode::localProxy);
  EXPECT_EQ(effectiveConnectionMode(std::nullopt), ConnectionMode::localProxy);
  // An enumeration variable can hold a number that no member names. It must end as the local proxy
  // instead of being passed on.
  EXPECT_EQ(effectiveConnectionMode(static_cast<ConnectionMode>(7)), ConnectionMode::localProxy);
}

// ---- custom rules ----

const QRegularExpression kRuleIdShape(QStringLiteral("^rule_[0-9a-z]+$"));

TEST(CustomRuleTest, WritesItsJsonForm) {
  const CustomRule rule(QStringLiteral("rule_1"), CustomRuleType::ipCidr,
                        QStringLiteral("10.0.0.0/8"), CustomRuleAction::direct, false);
  // The comparison is on text, so the member order counts: id has to come first, where a map
  // sorted by name would begin with action.
  EXPECT_EQ(
      rule.toJson().dump(),
      R"({"id":"rule_1","type":"ip_cidr","value":"10.0.0.0/8","action":"direct","enabled":false})");
  EXPECT_EQ(CustomRule::fromJson(rule.toJson()), rule);
}

TEST(CustomRuleTest, CopyWithChangesOnlyEnabled) {
  const CustomRule rule(QStringLiteral("rule_1"), CustomRuleType::domain,
                        QStringLiteral("a.example"), CustomRuleAction::block, true);
  const CustomRule off = rule.copyWith(false);
  EXPECT_FALSE(off.enabled());
  // Switching the copy back gives an equal rule, which shows that id, type, value and action came
  // through both copies.
  EXPECT_EQ(off.copyWith(true), rule);
}

TEST(CustomRuleTest, ReadsMissingMembersAsDefaults) {
  const CustomRule rule = CustomRule::fromJson(Json::object());
  // The id is newly generated when none is stored, so its shape can be checked but not its text.
  EXPECT_TRUE(kRuleIdShape.match(rule.id()).hasMatch()) << rule.id().toStdString();
  // An empty stored id is replaced like a missing one: the screens find rules by their id.
  const CustomRule emptyId = CustomRule::fromJson(Json::parse(R"({"id":"","value":"a.cn"})"));
  EXPECT_TRUE(kRuleIdShape.match(emptyId.id()).hasMatch()) << emptyId.id().toStdString();
  EXPECT_EQ(rule.type(), CustomRuleType::domainSuffix);
  EXPECT_EQ(rule.value(), QString());
  EXPECT_EQ(rule.action(), CustomRuleAction::proxy);
  EXPECT_TRUE(rule.enabled());
}

TEST(CustomRuleTest, ReadsNonTextMembersAsTheirText) {
  // Numbers turn into their text, 42 into "42". The action true names no member and falls back to
  // proxy, and an enabled of 0 is not the JSON literal false, so the rule stays on.
  const CustomRule rule = CustomRule::fromJson(
      Json::parse(R"({"id":42,"type":"domain","value":1.5,"action":true,"enabled":0})"));
  EXPECT_EQ(rule.id(), QStringLiteral("42"));
  EXPECT_EQ(rule.type(), CustomRuleType::domain);
  EXPECT_EQ(rule.value(), QStringLiteral("1.5"));
  EXPECT_EQ(rule.action(), CustomRuleAction::proxy);
  EXPECT_TRUE(rule.enabled());
}

class EnabledFlagTest : public testing::TestWithParam<std::pair<const char*, bool>> {};

TEST_P(EnabledFlagTest, OnlyJsonFalseDisables) {
  // The literal is pasted in without quotes. That is why the text case brings its own: "\"false\""
  // becomes a JSON string, while false stays a literal.
  const Json json = Json::parse(std::string(R"({"value":"x","enabled":)") + GetParam().first + "}");
  EXPECT_EQ(CustomRule::fromJson(json).enabled(), GetParam().second) << GetParam().first;
}

INSTANTIATE_TEST_SUITE_P(Values, EnabledFlagTest,
                         testing::Values(std::pair{"false", false}, std::pair{"true", true},
                                         std::pair{"null", true}, std::pair{"\"false\"", true},
                                         std::pair{"0", true}, std::pair{"[]", true}));

TEST(CustomRulesCodingTest, RoundTripsInOrderWithAwkwardText) {
  // The values hold non-ASCII letters, a comma, quotes, an equals sign and a backslash, so they
  // survive only if the writer escapes what JSON requires and the reader undoes it. The middle
  // rule is switched off to show that the flag is kept too.
  const QList<CustomRule> rules{
      CustomRule(QStringLiteral("rule_a"), CustomRuleType::domainSuffix,
                 QStringLiteral("例子.中国"), CustomRuleAction::proxy, true),
      CustomRule(QStringLiteral("rule_b"), CustomRuleType::domain, QStringLiteral(R"(a,b="c"\d)"),
                 CustomRuleAction::block, false),
      CustomRule(QStringLiteral("rule_c"), CustomRuleType::ipCidr, QStringLiteral("::1/128"),
                 CustomRuleAction::direct, true)};
  EXPECT_EQ(decodeCustomRules(encodeCustomRules(rules)), rules);
  // No rules are written as an empty array, not as an empty text.
  EXPECT_EQ(encodeCustomRules({}), QStringLiteral("[]"));
}

struct DecodeCase {
  const char* text;
  qsizetype count;
};

class DecodeCustomRulesTest : public testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeCustomRulesTest, KeepsOnlyRulesWithAValue) {
  EXPECT_EQ(decodeCustomRules(QString::fromUtf8(GetParam().text)).size(), GetParam().count)
      << GetParam().text;
}

// Broken JSON loses the whole list, while a bad element loses just itself: in the last case 3 and
// the empty value are dropped, and "a" and " b " remain, which makes 2. The text "\"[]\"" is a
// JSON string that contains brackets; it is not parsed a second time.
INSTANTIATE_TEST_SUITE_P(
    Texts, DecodeCustomRulesTest,
    testing::Values(DecodeCase{"", 0}, DecodeCase{"not json", 0}, DecodeCase{"[{", 0},
                    DecodeCase{"{}", 0}, DecodeCase{"\"[]\"", 0}, DecodeCase{"null", 0},
                    DecodeCase{"[]", 0}, DecodeCase{R"([{"type":"ip_cidr","value":"  "}])", 0},
                    DecodeCase{R"([{"value":"\t\n"}])", 0}, DecodeCase{R"([1, "x", null])", 0},
                    DecodeCase{R"([{"value":"a"}, 3, {"value":""}, {"value":" b "}])", 2}));

TEST(CustomRulesCodingTest, NoTextGivesNoRules) {
  EXPECT_TRUE(decodeCustomRules(std::nullopt).isEmpty());
}

TEST(CustomRulesCodingTest, FillsInARuleThatHasOnlyAValue) {
  const QList<CustomRule> rules = decodeCustomRules(QStringLiteral(R"([{"value":"example.com"}])"));
  // Stops the test here if the list is empty, since rules[0] below would then be out of range.
  ASSERT_EQ(rules.size(), 1);
  EXPECT_EQ(rules[0].value(), QStringLiteral("example.com"));
  EXPECT_EQ(rules[0].type(), CustomRuleType::domainSuffix);
  EXPECT_EQ(rules[0].action(), CustomRuleAction::proxy);
  EXPECT_TRUE(rules[0].enabled());
  EXPECT_TRUE(kRuleIdShape.match(rules[0].id()).hasMatch());
}

// Blanks are ignored just to decide whether a value is empty; a value that is kept comes back with
// them.
TEST(CustomRulesCodingTest, KeepsTheValueUntrimmed) {
  const QList<CustomRule> rules = decodeCustomRules(QStringLiteral(R"([{"value":" a.b "}])"));
  ASSERT_EQ(rules.size(), 1);
  EXPECT_EQ(rules[0].value(), QStringLiteral(" a.b "));
}

// ---- session ----

AppSession signedInSession() {
  // The enumerations are set to members other than the first and the optional texts are filled, so
  // a field that a copy drops cannot go unnoticed.
  AppSession::Fields fields;
  fields.baseUrl = QStringLiteral("https://portal.example");
  fields.deviceId = QStringLiteral("device_1");
  fields.authToken = QStringLiteral("auth");
  fields.userEmail = QStringLiteral("user@example.com");
  fields.deviceToken = QStringLiteral("dt");
  fields.deviceRecordId = QStringLiteral("17");
  fields.selectedNodeTag = QStringLiteral("hk-1");
  fields.nodeSelectionMode = NodeSelectionMode::manual;
  fields.routingMode = RoutingMode::global;
  fields.connectionMode = ConnectionMode::nativeTunnel;
  fields.customRules = {CustomRule(QStringLiteral("rule_1"), CustomRuleType::domain,
                                   QStringLiteral("a.example"), CustomRuleAction::direct)};
  fields.locale = AppLocale::en;
  return AppSession(std::move(fields));
}

TEST(AppSessionTest, CopyWithNothingGivenKeepsEveryField) {
  const AppSession session = signedInSession();
  EXPECT_EQ(session.copyWith({}), session);
  // In copyWith() no value means "not given", so it cannot clear an optional field. withoutAuth()
  // and withoutDeviceBinding() are there for that.
  EXPECT_EQ(session.copyWith({.selectedNodeTag = std::nullopt}).selectedNodeTag(),
            QStringLiteral("hk-1"));
}

TEST(AppSessionTest, CopyWithReplacesEachGivenField) {
  const AppSession session = signedInSession();
  // An empty list that is given does replace the rules, unlike a list that is left out.
  const QList<CustomRule> rules;
  const AppSession changed = session.copyWith({.baseUrl = QStringLiteral("https://other"),
                                               .authToken = QStringLiteral("auth2"),
                                               .userEmail = QStringLiteral("b@example.com"),
                                               .deviceToken = QStringLiteral("dt2"),
                                               .deviceRecordId = QStringLiteral("18"),
                                               .selectedNodeTag = QStringLiteral("jp-2"),
                                               .nodeSelectionMode = NodeSelectionMode::smart,
                                               .routingMode = RoutingMode::rule,
                                               .connectionMode = ConnectionMode::localProxy,
                                               .customRules = rules,
                                               .locale = AppLocale::zh});
  // The three modes, the rules and the locale are left at the defaults of Fields. These must match
  // what copyWith() was given above: smart, rule, local proxy, no rules and Chinese.
  AppSession::Fields expected;
  expected.baseUrl = QStringLiteral("https://other");
  expected.deviceId = session.deviceId();
  expected.authToken = QStringLiteral("auth2");
  expected.userEmail = QStringLiteral("b@example.com");
  expected.deviceToken = QStringLiteral("dt2");
  expected.deviceRecordId = QStringLiteral("18");
  expected.selectedNodeTag = QStringLiteral("jp-2");
  EXPECT_EQ(changed.fields(), expected);
  // The original is untouched.
  EXPECT_EQ(session, signedInSession());
}

TEST(AppSessionTest, SignOutClearsCredentialsAndBindingOnly) {
  const AppSession session = signedInSession();
  // The expected fields are reduced step by step: first the two device fields go, then the two
  // account fields on top. The order of the checks matters, because withoutAuth() must clear all
  // four. The node, the modes, the rules and the locale stay.
  AppSession::Fields expected = session.fields();
  expected.deviceToken.reset();
  expected.deviceRecordId.reset();
  EXPECT_EQ(session.withoutDeviceBinding().fields(), expected);
  expected.authToken.reset();
  expected.userEmail.reset();
  EXPECT_EQ(session.withoutAuth().fields(), expected);
}

// ---- ids ----

TEST(IdsTest, DeviceIdIsTimeThenTenCharacters) {
  const QRegularExpression shape(QStringLiteral("^device_(\\d+)([0-9a-z]{10})$"));
  // The clock is read before and after the call, so the time inside the id must lie between the
  // two readings.
  const qint64 before = QDateTime::currentMSecsSinceEpoch();
  const QString id = generateDeviceId();
  const qint64 after = QDateTime::currentMSecsSinceEpoch();
  // The random part may start with digits, so the time is the first 13 digits (until 2286).
  ASSERT_TRUE(shape.match(id).hasMatch()) << id.toStdString();
  // "device_" takes the first 7 characters, so the time starts at index 7.
  const qint64 stamp = id.mid(7, 13).toLongLong();
  EXPECT_GE(stamp, before);
  EXPECT_LE(stamp, after);
  EXPECT_EQ(id.size(), 7 + 13 + 10);
}

TEST(IdsTest, RuleIdIsBase36TimeThenRandom) {
  // Rounded down to a whole millisecond, which makes it a lower bound for a time stamp in
  // microseconds.
  const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
  const QString id = generateRuleId();
  ASSERT_TRUE(kRuleIdShape.match(id).hasMatch()) << id.toStdString();
  // Microseconds since the epoch take 10 base-36 digits until the year 2085.
  bool ok = false;
  // Skips the 5 characters of "rule_" and reads the next 10 as a base-36 number.
  const qint64 stamp = id.mid(5, 10).toLongLong(&ok, 36);
  ASSERT_TRUE(ok);
  EXPECT_GE(stamp, before);
  // 60'000'000 microseconds leave the call a minute, enough for a slow machine.
  EXPECT_LE(stamp, before + 60'000'000);
  // 0..2147483646 takes 1 to 6 base-36 digits.
  EXPECT_GE(id.size(), 5 + 10 + 1);
  // The whole id thus has 16 to 21 characters.
  EXPECT_LE(id.size(), 5 + 10 + 6);
}

TEST(IdsTest, IdsDoNotRepeat) {
  QSet<QString> devices;
  QSet<QString> rules;
  // Calls this close together can share a time stamp, so it is the random part that has to keep
  // the ids apart.
  for (int i = 0; i < 200; ++i) {
    devices.insert(generateDeviceId());
    rules.insert(generateRuleId());
  }
  EXPECT_EQ(devices.size(), 200);
  EXPECT_EQ(rules.size(), 200);
}

}  // namespace
}  // namespace nimbo
