// The views behind the Account, Notifications and Settings tabs and the tunnel service card,
// without QML: number and date formats, the plan box texts, device rows, notification tiles,
// the rule list changes and the card's status texts.
#include <gtest/gtest.h>

#include "qt_print.h"
#include "text/app_text.h"
#include "ui/account_view.h"
#include "ui/notifications_view.h"
#include "ui/settings_view.h"
#include "ui/tunnel_plugin_state.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Checks the functions that turn client state into display strings and plain view structs, by
// calling them directly with hand-made input. Language comes in through the AppText passed to a
// view, so one state can be read in Chinese and English without touching the session. Tables of
// cases cover formats, links and plan states, while the card tests fill a ClientState step by step
// and build the view again after a change. The rule tests cover the list changes and the editor's
// path from typed text to a rule or an error text. The tests share no state, so their order does
// not matter.
struct DateCase {
  std::optional<QString> text;
  QString shown;
};

class FormatDateTest : public testing::TestWithParam<DateCase> {};

TEST_P(FormatDateTest, ShowsTheCalendarDate) {
  EXPECT_EQ(formatDate(GetParam().text), GetParam().shown);
}

// 02:00 at +08:00 is 18:00 UTC the day before, and 20:30 at -05:00 is 01:30 UTC the day after, so
// the date can move either way. Fractions of a second, a lower-case z and an offset without a
// colon are accepted. The date and time must exist: 29 February 2024 passes, but 30 February,
// month 13 and hour 25 come back unchanged, as does a date with a zone but no time.
INSTANTIATE_TEST_SUITE_P(
    Texts, FormatDateTest,
    testing::Values(DateCase{u"2025-03-07T10:00:00Z"_s, u"2025-03-07"_s},
                    // An offset moves the time to UTC, and with it the date.
                    DateCase{u"2025-03-07T02:00:00+08:00"_s, u"2025-03-06"_s},
                    DateCase{u"2025-03-06T20:30:00-05:00"_s, u"2025-03-07"_s},
                    DateCase{u"2025-03-07T02:00:00+0800"_s, u"2025-03-06"_s},
                    DateCase{u"2025-12-31T23:59:59.123456z"_s, u"2025-12-31"_s},
                    // Without a zone the written date stays.
                    DateCase{u"2025-03-07T00:30:00"_s, u"2025-03-07"_s},
                    DateCase{u"2025-03-07 23:10"_s, u"2025-03-07"_s},
                    DateCase{u"2025-03-07"_s, u"2025-03-07"_s},
                    DateCase{u"2024-02-29T12:00:00Z"_s, u"2024-02-29"_s},
                    // Not a date: shown as it came.
                    DateCase{u"tomorrow"_s, u"tomorrow"_s},
                    DateCase{u"2025-13-01"_s, u"2025-13-01"_s},
                    DateCase{u"2025-02-30T00:00:00Z"_s, u"2025-02-30T00:00:00Z"_s},
                    DateCase{u"2025-03-07T25:00:00Z"_s, u"2025-03-07T25:00:00Z"_s},
                    DateCase{u"2025-03-07Z"_s, u"2025-03-07Z"_s}, DateCase{u" "_s, u" "_s},
                    // Nothing: the placeholder, Chinese in both languages.
                    DateCase{u""_s, u"未设置"_s}, DateCase{std::nullopt, u"未设置"_s}));

// Two digits are a minimum, not a limit: 123 is not cut.
TEST(NumberFormats, TwoPadsToTwoDigits) {
  EXPECT_EQ(two(0), u"00"_s);
  EXPECT_EQ(two(7), u"07"_s);
  EXPECT_EQ(two(12), u"12"_s);
  EXPECT_EQ(two(123), u"123"_s);
}

TEST(NumberFormats, GigabytesWholeOrOneDecimal) {
  const QList<std::pair<double, QString>> cases{
      {12, u"12"_s},   {7.0, u"7"_s},      {0, u"0"_s},       {12.34, u"12.3"_s},
      {0.5, u"0.5"_s}, {12.96, u"13.0"_s}, {1024, u"1024"_s}, {99.95, u"100.0"_s}};
  for (const auto& [figure, shown] : cases) EXPECT_EQ(formatGb(figure), shown) << figure;
}

// The result stays within 0 to 1 for odd input as well: 150 of 100 gives 1, -3 of 100 gives 0. A
// limit of zero or below gives 0 before any division matters, so 5 of -1 is 0 and not -5.
TEST(NumberFormats, TrafficRatioIsClampedAndZeroWithoutLimit) {
  EXPECT_DOUBLE_EQ(trafficRatio(12, 100), 0.12);
  EXPECT_DOUBLE_EQ(trafficRatio(150, 100), 1.0);
  EXPECT_DOUBLE_EQ(trafficRatio(12, 0), 0.0);
  EXPECT_DOUBLE_EQ(trafficRatio(-3, 100), 0.0);
  EXPECT_DOUBLE_EQ(trafficRatio(5, -1), 0.0);
}

// The texts are plain UTF-8 literals, which is why the test converts them with fromUtf8 before it
// compares.
struct PlanBoxCase {
  const char* state;
  AppLocale locale;
  const char* title;
  const char* primary;
};

class PlanBoxTest : public testing::TestWithParam<PlanBoxCase> {};

TEST_P(PlanBoxTest, TextsFollowStateAndLanguage) {
  const AppText text(GetParam().locale);
  const QString state = QString::fromUtf8(GetParam().state);
  EXPECT_EQ(billingTitleForState(state, text), QString::fromUtf8(GetParam().title));
  EXPECT_EQ(billingPrimaryLabelForState(state, text), QString::fromUtf8(GetParam().primary));
}

// States are matched exactly, so "Active" with a capital gets the same general title as an unknown
// state such as "locked". Loading has a title of its own but shares its button label with the
// unknown states. The two states expired and traffic_exceeded ask for action and offer renewal,
// while no_subscription offers a purchase.
INSTANTIATE_TEST_SUITE_P(
    States, PlanBoxTest,
    testing::Values(
        PlanBoxCase{"active", AppLocale::en, "Manage current plan", "Renew / upgrade plan"},
        PlanBoxCase{"active", AppLocale::zh, "管理当前套餐", "续费 / 升级套餐"},
        PlanBoxCase{"expired", AppLocale::en, "Plan action required", "Renew / upgrade"},
        PlanBoxCase{"traffic_exceeded", AppLocale::zh, "套餐需要处理", "续费 / 升级"},
        PlanBoxCase{"no_subscription", AppLocale::en, "Choose a plan to connect", "Buy a plan"},
        // The plan box's own title, not the banner's "购买套餐后即可连接".
        PlanBoxCase{"no_subscription", AppLocale::zh, "开通套餐后即可连接", "购买套餐"},
        PlanBoxCase{"loading", AppLocale::en, "Plan center", "Manage plans"},
        PlanBoxCase{"loading", AppLocale::zh, "套餐中心", "套餐管理"},
        PlanBoxCase{"Active", AppLocale::en, "Plans and billing", "Manage plans"},
        PlanBoxCase{"locked", AppLocale::zh, "套餐与账单", "套餐管理"}));

// For the three lapsed states the plan box takes its body from the banner's catalogue entry, so
// editing that entry changes both places. Titles are not shared in this way. Active, loading and
// unknown states have bodies of their own.
TEST(PlanBox, BodiesOfLapsedStatesAreTheBannerTexts) {
  for (const AppLocale locale : {AppLocale::zh, AppLocale::en}) {
    const AppText text(locale);
    for (const QString& state : {u"expired"_s, u"traffic_exceeded"_s, u"no_subscription"_s}) {
      EXPECT_EQ(billingBodyForState(state, text), text.billingAlertBody(state));
    }
  }
  EXPECT_EQ(billingBodyForState(u"active"_s, AppText(AppLocale::en)),
            u"Renew, upgrade, or review order history in the plan center."_s);
  EXPECT_EQ(billingBodyForState(u"loading"_s, AppText(AppLocale::zh)),
            u"打开官网套餐中心，查看可购买套餐和订单记录。"_s);
  EXPECT_EQ(billingBodyForState(u"other"_s, AppText(AppLocale::en)),
            u"Open the plan center to buy, renew, upgrade, or review orders."_s);
}

// Fills in a session and nothing else, so account, referral and notifications start out missing
// and a test adds just the part it is about.
ClientState signedIn() {
  ClientState state;
  AppSession::Fields fields;
  fields.baseUrl = u"https://portal.nimbo.example"_s;
  fields.deviceId = u"device_1"_s;
  fields.authToken = u"token"_s;
  fields.userEmail = u"user@nimbo.example"_s;
  state.session = AppSession(fields);
  return state;
}

// The view must be complete without an account: hasAccount tells the two forms apart, and the
// texts are filled with zeros and placeholders instead of being left empty.
TEST(AccountCard, WithoutAccountShowsTheLoadingForm) {
  const AccountCardView view = accountCardView(signedIn(), AppText(AppLocale::en));
  EXPECT_EQ(view.headline, u"user@nimbo.example"_s);
  EXPECT_EQ(view.stateChip, u"Loading"_s);
  EXPECT_FALSE(view.hasAccount);
  EXPECT_EQ(view.trafficRatio, 0);
  EXPECT_EQ(view.trafficText, u"0 / 0 GB"_s);
  // formatDate gives the Chinese placeholder whatever the language, but the card says "Not set" in
  // English, so a missing date has to be handled before that fallback shows.
  EXPECT_EQ(view.expiresText, u"Not set"_s);
  EXPECT_EQ(view.deviceLimitText, u"0 devices"_s);
  // Taken from the session, so it is known before the account arrives.
  EXPECT_EQ(view.deviceId, u"device_1"_s);
  EXPECT_EQ(view.billingTitle, u"Plan center"_s);
}

TEST(AccountCard, FiguresOfTheSubscription) {
  ClientState state = signedIn();
  AccountSnapshot account;
  account.state = u"active"_s;
  account.stateLabel = u"正常"_s;
  account.subscription = SubscriptionSummary{u"2025-03-07T02:00:00+08:00"_s, 12.34, 100, 3};
  state.account = account;
  const AccountCardView view = accountCardView(state, AppText(AppLocale::zh));
  // The chip shows the label that came with the account, not a text worked out from the state.
  EXPECT_EQ(view.stateChip, u"正常"_s);
  // The ratio keeps full precision, 12.34 / 100 = 0.1234, although the text beside it is rounded
  // to 12.3.
  EXPECT_DOUBLE_EQ(view.trafficRatio, 0.1234);
  EXPECT_EQ(view.trafficText, u"12.3 / 100 GB"_s);
  // 02:00 at +08:00 falls on 6 March in UTC.
  EXPECT_EQ(view.expiresText, u"2025-03-06"_s);
  EXPECT_EQ(view.deviceLimitText, u"3 台"_s);
  EXPECT_EQ(view.billingPrimaryLabel, u"续费 / 升级套餐"_s);

  // The account stays in the state while the session loses its sign-in data, which shows that the
  // headline depends on the session and falls back when there is no email to show.
  state.session = state.session->withoutAuth();
  EXPECT_EQ(accountCardView(state, AppText(AppLocale::zh)).headline, u"已登录用户"_s);
}

// The first check has no account at all and must give a count of 0. After that, one device has a
// name and platform and the other has neither, so both sides of each fallback are seen in one
// list.
TEST(DevicesCard, RowsForBoundAndOtherDevices) {
  ClientState state = signedIn();
  EXPECT_EQ(devicesView(state, AppText(AppLocale::en)).trailing, u"0 devices"_s);
  AccountSnapshot account;
  UserDevice bound;
  bound.id = u"r1"_s;
  bound.deviceId = u"device_1"_s;
  bound.status = u"active"_s;
  bound.statusLabel = u"在线"_s;
  bound.name = u"Office PC"_s;
  bound.platform = u"windows"_s;
  UserDevice gone;
  gone.id = u"r2"_s;
  gone.deviceId = u"device_2"_s;
  gone.status = u"revoked"_s;
  gone.statusLabel = u"已解绑"_s;
  gone.lastSeenAt = u"2025-01-02T03:04:05Z"_s;
  account.devices = {bound, gone};
  state.account = account;

  const DevicesView view = devicesView(state, AppText(AppLocale::en));
  EXPECT_EQ(view.trailing, u"2 devices"_s);
  // Fatal on purpose, because the checks below index into the list.
  ASSERT_EQ(view.devices.size(), 2);
  EXPECT_EQ(view.devices[0].title, u"Office PC"_s);
  // The status label is passed through as it came, so it stays Chinese even in the English view.
  EXPECT_EQ(view.devices[0].subtitle, u"windows · 在线"_s);
  EXPECT_TRUE(view.devices[0].active);
  // No name: the device id; no platform: "unknown".
  EXPECT_EQ(view.devices[1].title, u"device_2"_s);
  EXPECT_EQ(view.devices[1].subtitle, u"unknown · 已解绑"_s);
  // Active follows the status value, not the label shown to the user.
  EXPECT_FALSE(view.devices[1].active);
  EXPECT_EQ(view.devices[1].lastSeen, u"2025-01-02"_s);
}

// Code and link are judged separately. A missing referral gives the loading text and blocks both;
// a referral with an empty link still lets the code be copied.
TEST(Referral, LoadingAndCopyability) {
  ClientState state = signedIn();
  ReferralView view = referralView(state, AppText(AppLocale::zh));
  EXPECT_EQ(view.codeText, u"读取中"_s);
  EXPECT_FALSE(view.canCopyCode);
  EXPECT_FALSE(view.canCopyLink);
  state.referral = ReferralSnapshot{u"NIMBO42"_s, QString()};
  view = referralView(state, AppText(AppLocale::zh));
  EXPECT_EQ(view.codeText, u"NIMBO42"_s);
  EXPECT_TRUE(view.canCopyCode);
  EXPECT_FALSE(view.canCopyLink);
}

// Level names are matched with their case, so "Critical" gets the same blue as an empty or unknown
// level. The colours are compared as text, which makes the upper-case hex digits part of the
// result.
TEST(NotificationTiles, LevelColours) {
  EXPECT_EQ(notificationLevelColor(u"critical"_s), u"#DC2626"_s);
  EXPECT_EQ(notificationLevelColor(u"warning"_s), u"#D97706"_s);
  EXPECT_EQ(notificationLevelColor(u"success"_s), u"#059669"_s);
  for (const QString& level : {u"info"_s, u"notice"_s, u""_s, u"Critical"_s}) {
    EXPECT_EQ(notificationLevelColor(level), u"#2563EB"_s) << level.toStdString();
  }
}

// The url is the raw text of the notice, spaces included; usable says whether a button may be
// offered for it.
struct LinkCase {
  std::optional<QString> url;
  bool usable;
};

class NotificationLinkTest : public testing::TestWithParam<LinkCase> {};

// The open button is offered exactly for the links the controller would open.
TEST_P(NotificationLinkTest, OpenButtonOnlyForWebLinksWithHost) {
  AppNotification notification;
  notification.id = u"n1"_s;
  // A read notice has no mark-read button, so the link alone decides whether the action row shows.
  notification.unread = false;
  notification.actionUrl = GetParam().url;
  const NotificationTileView view = notificationTileView(notification, AppText(AppLocale::en));
  EXPECT_EQ(view.hasLink, GetParam().usable);
  EXPECT_EQ(view.showActionRow, GetParam().usable);
  EXPECT_FALSE(view.showMarkRead);
}

INSTANTIATE_TEST_SUITE_P(Links, NotificationLinkTest,
                         testing::Values(LinkCase{u"  https://portal.nimbo.example/news/1  "_s,
                                                  true},
                                         LinkCase{u"HTTP://portal.nimbo.example/"_s, true},
                                         LinkCase{u"javascript:alert(1)"_s, false},
                                         LinkCase{u"file:///etc/passwd"_s, false},
                                         LinkCase{u"mailto:help@nimbo.example"_s, false},
                                         LinkCase{u"ftp://files.nimbo.example/a"_s, false},
                                         LinkCase{u"portal.nimbo.example/news"_s, false},
                                         LinkCase{u"https:///news"_s, false},
                                         LinkCase{u"   "_s, false}, LinkCase{std::nullopt, false}));

// Starts with an unread notice without a link, where the row is there for the mark-read button
// alone. The second half marks it read, and the row goes although a label is set: a label without
// a link offers nothing to open.
TEST(NotificationTiles, ActionRowAndTexts) {
  AppNotification notification;
  notification.id = u"n1"_s;
  notification.title = u"Maintenance"_s;
  notification.unread = true;
  notification.actionLabel = u"   "_s;
  NotificationTileView view = notificationTileView(notification, AppText(AppLocale::en));
  EXPECT_FALSE(view.hasLink);
  EXPECT_TRUE(view.showMarkRead);
  EXPECT_TRUE(view.showActionRow);
  EXPECT_EQ(view.chipText, u"Unread"_s);
  // A label of spaces counts as none, so the general word is used.
  EXPECT_EQ(view.actionLabel, u"Open"_s);
  // No publishing date was set, and the placeholder follows the language of the view.
  EXPECT_EQ(view.dateText, u"Not set"_s);

  notification.actionLabel = u"  Details "_s;
  notification.unread = false;
  notification.publishedAt = u"2025-05-01T08:00:00Z"_s;
  view = notificationTileView(notification, AppText(AppLocale::zh));
  // A label that came with the notice is trimmed but not translated, so it stays English in the
  // Chinese view.
  EXPECT_EQ(view.actionLabel, u"Details"_s);
  EXPECT_EQ(view.chipText, u"已读"_s);
  EXPECT_EQ(view.dateText, u"2025-05-01"_s);
  EXPECT_FALSE(view.showActionRow);
}

// The list holds one unread notice throughout while the count changes from 0 to 3, so the heading
// can only come from the count.
TEST(NotificationsPanel, TrailingFollowsTheReportedCount) {
  ClientState state;
  AppNotification unread;
  unread.unread = true;
  state.notifications = {unread};
  state.unreadCount = 0;
  EXPECT_EQ(notificationsPanelView(state, AppText(AppLocale::en)).trailing, u"All read"_s);
  state.unreadCount = 3;
  EXPECT_EQ(notificationsPanelView(state, AppText(AppLocale::en)).trailing, u"3 unread"_s);
  EXPECT_EQ(notificationsPanelView(state, AppText(AppLocale::zh)).trailing, u"3 条未读"_s);
}

// The value is derived from the id: "a" matches the suffix "a.example". Two calls with the same
// arguments give equal rules, which lets the tests below write expected lists with fresh calls
// instead of keeping copies.
CustomRule rule(const char* id, bool enabled = true) {
  return CustomRule(QString::fromLatin1(id), CustomRuleType::domainSuffix,
                    QString::fromLatin1(id) + u".example"_s, CustomRuleAction::proxy, enabled);
}

// The first number counts enabled rules and the second all of them, here 2 of 3 since "b" is off.
// An empty list has its own text instead of 0 / 0.
TEST(Rules, Summary) {
  EXPECT_EQ(ruleSummary({}), u"暂无规则"_s);
  EXPECT_EQ(ruleSummary({rule("a"), rule("b", false), rule("c")}), u"2 / 3 条启用"_s);
}

TEST(Rules, ReplaceKeepsPlaceAndDeleteDropsOnlyThatId) {
  const QList<CustomRule> rules{rule("a"), rule("b"), rule("c")};
  // Shares nothing but the id with the rule it replaces: type, value, action and enabled flag all
  // differ, so a match on anything else would fail here.
  const CustomRule edited(u"b"_s, CustomRuleType::ipCidr, u"10.0.0.0/8"_s, CustomRuleAction::block,
                          false);
  // The edited rule stays between "a" and "c" instead of moving to the end.
  EXPECT_EQ(withRuleReplaced(rules, edited), (QList<CustomRule>{rule("a"), edited, rule("c")}));
  // A rule that went away meanwhile is not brought back.
  EXPECT_EQ(withRuleReplaced(rules, rule("x")), rules);
  EXPECT_EQ(withoutRule(rules, u"b"_s), (QList<CustomRule>{rule("a"), rule("c")}));
  // Deleting an unknown id leaves the list as it was and is not an error.
  EXPECT_EQ(withoutRule(rules, u"x"_s), rules);
}

TEST(Rules, EditorTrimsTheValueAndKeepsOrMakesTheId) {
  // An id passed in is kept, so saving an edit replaces the rule it came from. Trimming removes
  // the spaces and the tab around the value, but the leading dot of ".openai.com" is part of it
  // and stays.
  RuleEditorOutcome outcome =
      ruleFromEditor(u"rule_keep"_s, CustomRuleType::domainSuffix, u"  .openai.com \t"_s,
                     CustomRuleAction::direct, false);
  ASSERT_TRUE(outcome.rule);
  EXPECT_EQ(*outcome.rule, CustomRule(u"rule_keep"_s, CustomRuleType::domainSuffix,
                                      u".openai.com"_s, CustomRuleAction::direct, false));

  // No id means a new rule, and the editor has to make one up.
  outcome = ruleFromEditor(std::nullopt, CustomRuleType::ipCidr, u"8.8.8.0/24"_s,
                           CustomRuleAction::proxy, true);
  ASSERT_TRUE(outcome.rule);
  EXPECT_TRUE(outcome.rule->id().startsWith(u"rule_"_s));
  const RuleEditorOutcome second = ruleFromEditor(std::nullopt, CustomRuleType::ipCidr,
                                                  u"8.8.8.0/24"_s, CustomRuleAction::proxy, true);
  ASSERT_TRUE(second.rule);
  // The same input twice must still give two ids, because replacing and deleting find a rule by
  // its id alone.
  EXPECT_NE(second.rule->id(), outcome.rule->id());
}

// A refusal leaves the rule unset and puts the text for the user in error. Trimming comes first,
// so a value of spaces is reported as missing, while a space inside "api. example.com" is an error
// of its own. An address without a prefix length is not a CIDR, and "localhost" is refused as a
// full domain.
TEST(Rules, EditorRefusesWithTheValidatorsText) {
  const QList<std::tuple<CustomRuleType, QString, QString>> cases{
      {CustomRuleType::domain, u"api. example.com"_s, u"不能包含空格"_s},
      {CustomRuleType::ipCidr, u"8.8.8.0"_s, u"请输入 CIDR，例如 8.8.8.0/24"_s},
      {CustomRuleType::domainSuffix, u"   "_s, u"请输入规则内容"_s},
      {CustomRuleType::domain, u"localhost"_s, u"请输入有效域名"_s}};
  for (const auto& [type, value, error] : cases) {
    const RuleEditorOutcome outcome =
        ruleFromEditor(std::nullopt, type, value, CustomRuleAction::proxy, true);
    EXPECT_FALSE(outcome.rule) << value.toStdString();
    EXPECT_EQ(outcome.error, error) << value.toStdString();
  }
}

// The hint is an example of the form the type expects: a suffix is suggested without its leading
// dot, though the editor takes one with it too.
TEST(Rules, EditorFieldOfEachType) {
  EXPECT_EQ(ruleValueLabel(CustomRuleType::domainSuffix), u"域名后缀"_s);
  EXPECT_EQ(ruleValueHint(CustomRuleType::domainSuffix), u"example.com"_s);
  EXPECT_EQ(ruleValueLabel(CustomRuleType::domain), u"完整域名"_s);
  EXPECT_EQ(ruleValueHint(CustomRuleType::domain), u"api.example.com"_s);
  EXPECT_EQ(ruleValueLabel(CustomRuleType::ipCidr), u"IP/CIDR"_s);
  EXPECT_EQ(ruleValueHint(CustomRuleType::ipCidr), u"8.8.8.0/24"_s);
}

TEST(TunnelCard, StatusTextsInOrder) {
  // A status that is not set stands for a check that has not finished, which differs from a
  // default status, where the answer is that nothing is installed.
  struct Case {
    std::optional<TunnelServiceStatus> status;
    const char* text;
    const char* tone;
    const char* install;
  };
  // The third flag decides first: if set, the card reads 运行中. Otherwise the second one separates
  // 已安装 from 未安装. The install label looks at the second flag alone, so a running but unregistered
  // service still offers 安装插件 rather than a repair. The message "pipe busy" changes none of the
  // three texts.
  const QList<Case> cases{
      {std::nullopt, "检测中…", "pending", "安装插件"},
      {TunnelServiceStatus{true, true, true, true, {}}, "运行中", "running", "修复 / 重装插件"},
      // Running wins even where the service was never registered.
      {TunnelServiceStatus{true, false, true, false, {}}, "运行中", "running", "安装插件"},
      {TunnelServiceStatus{true, true, false, false, {}}, "已安装 · 未运行", "stopped",
       "修复 / 重装插件"},
      {TunnelServiceStatus{true, false, false, false, u"pipe busy"_s}, "未安装", "missing",
       "安装插件"},
      {TunnelServiceStatus{}, "未安装", "missing", "安装插件"}};
  for (const Case& c : cases) {
    const TunnelCardView view = tunnelCardView(c.status);
    EXPECT_EQ(view.statusText, QString::fromUtf8(c.text));
    EXPECT_EQ(view.statusTone, QString::fromUtf8(c.tone));
    EXPECT_EQ(view.installLabel, QString::fromUtf8(c.install));
  }
}

// Success has a fixed text. A failure shows the message that came with it unchanged, and a failure
// without one shares the general advice to retry with the case where there is no result at all.
TEST(TunnelCard, InstallMessages) {
  EXPECT_EQ(installOutcomeMessage(TunnelServiceInstallResult{true, {}}),
            u"TUN 服务插件已安装并启动。"_s);
  EXPECT_EQ(installOutcomeMessage(TunnelServiceInstallResult{false, u"declined"_s}), u"declined"_s);
  EXPECT_EQ(installOutcomeMessage(TunnelServiceInstallResult{false, {}}),
            u"安装失败,请重试或以管理员身份运行。"_s);
  EXPECT_EQ(installOutcomeMessage(std::nullopt), u"安装失败,请重试或以管理员身份运行。"_s);
}

}  // namespace
}  // namespace nimbo
