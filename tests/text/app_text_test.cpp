/*
 * Pins down the wording AppText produces in English and Chinese. Text reaches it in two ways:
 * message() takes a finished Chinese sentence and renders it for the locale, while the catalogue
 * entries build a sentence from typed arguments. Most checks are table-driven: a case struct holds
 * input and expected text, an empty fixture class carries it as the parameter, a TEST_P compares,
 * and an instantiation lists the rows. One further test looks the entries up through Qt's
 * meta-object, because calls made by name are not checked by the compiler.
 */
#include "text/app_text.h"

#include <gtest/gtest.h>

#include <QMetaMethod>
#include <QMetaProperty>
#include <functional>
#include <set>
#include <string>

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// An AppText built without a locale has to give Chinese.
TEST(AppTextTest, DefaultsToChinese) { EXPECT_EQ(AppText().login(), u"登录"_s); }

// The tests run on Linux, where the tunnel is the systemd service.
TEST(AppTextTest, TheTunnelTextsNameTheSystemdService) {
  // Both languages are run, because the Chinese result must change as well: the inputs below name
  // Windows parts and the outputs may not. These messages are thus an exception to Chinese coming
  // back exactly as it went in.
  for (const AppLocale locale : {AppLocale::en, AppLocale::zh}) {
    const AppText text(locale);
    EXPECT_TRUE(text.tunnelServiceIntro().contains(u"systemd"_s))
        << text.tunnelServiceIntro().toStdString();
    // The messages cover a route line, a failed installation with its UAC hint, a start failure
    // that ends in a wintun hint, and a core error carrying an error code. In the start failure,
    // for example, both "wintun" and the advice after it have to be replaced, not just the first
    // words.
    for (const QString& composed :
         {text.message(u"规则模式 · Windows Service TUN 模式"_s),
          text.message(
              u"Windows 隧道服务不可用：首次连接需要管理员权限安装隧道服务\n请在弹出的 UAC "
              u"提示中点击「是」，允许安装 Nimbo 隧道服务后重试。"_s),
          text.message(
              u"sing-box 隧道启动失败：exit 1\n如日志提示缺少 wintun 请重新下载安装包；若为权"
              u"限问题请以管理员身份运行。"_s),
          text.message(u"代理核心错误：windows_tunnel_service_unavailable\nWindows TUN service "
                       u"尚未安装或未随包注册。"_s)}) {
      EXPECT_FALSE(composed.contains(u"Windows"_s)) << composed.toStdString();
      EXPECT_FALSE(composed.contains(u"UAC"_s)) << composed.toStdString();
      EXPECT_FALSE(composed.contains(u"wintun"_s)) << composed.toStdString();
      // Either name will do, since some texts speak of systemd in general and others may name the
      // service itself.
      EXPECT_TRUE(composed.contains(u"systemd"_s) || composed.contains(u"nimbo-tunnel"_s))
          << composed.toStdString();
    }
  }
}

// The name becomes part of the googletest test name, so it must be unique in the table and made of
// letters and digits. The Chinese text is the input for both locales; the English one is the
// expected result for English.
struct MessageCase {
  const char* name;
  QString chinese;
  QString english;
};

// googletest finds this by argument-dependent lookup, so it has to stay in the namespace of the
// struct. Without it a failing case would be printed as raw bytes instead of by its name.
void PrintTo(const MessageCase& c, std::ostream* out) { *out << c.name; }

// Has no members of its own; it ties the parameter type to the suite name used by TEST_P and the
// instantiation.
class MessageTest : public testing::TestWithParam<MessageCase> {};

// The controller's texts are Chinese where they are made; English is chosen where they are shown,
// pieces included. Chinese stays exactly as made.
TEST_P(MessageTest, EnglishWhereTheClientWroteIt) {
  // The input goes through message() once for each locale; for Chinese, the input is also the
  // expected output.
  EXPECT_EQ(AppText(AppLocale::en).message(GetParam().chinese), GetParam().english);
  EXPECT_EQ(AppText(AppLocale::zh).message(GetParam().chinese), GetParam().chinese);
}

// Translation goes into the pieces of a sentence. In NestedSystemProxyComplaint the start failure,
// the complaint after its colon and the "exit 1" at the end are three layers: the first two turn
// into English and the last stays. A piece with no translation passes through, as weird_code does.
// A name of "%2" must come out as "%2", which chained QString::arg calls would not ensure, since a
// later call could replace a marker that an earlier one had inserted.
INSTANTIATE_TEST_SUITE_P(
    Messages, MessageTest,
    testing::Values(
        MessageCase{"Fixed", u"设备已解绑。"_s, u"Device revoked."_s},
        MessageCase{"WithAnAddress", u"无法打开套餐中心，请在浏览器访问 https://x.example/plans"_s,
                    u"Could not open the plan center. Visit https://x.example/plans in your "
                    u"browser."_s},
        MessageCase{"QuestionWithAName", u"确定解绑 MacBook Air？"_s, u"Revoke MacBook Air?"_s},
        MessageCase{"NestedDetail", u"sing-box core 启动失败：请检查配置和系统权限"_s,
                    u"The sing-box core failed to start: check the configuration and the system "
                    u"permissions"_s},
        MessageCase{"NestedSystemProxyComplaint",
                    u"sing-box core 启动失败：sing-box 已启动，但系统代理未能自动打开：exit 1"_s,
                    u"The sing-box core failed to start: sing-box started, but the system proxy "
                    u"could not be switched on: exit 1"_s},
        MessageCase{"RouteDetail", u"全局模式 · GNOME 系统代理模式"_s,
                    u"Global mode · GNOME system proxy mode"_s},
        MessageCase{"ConnectionFailureKeepsTheCauseAsItCame",
                    u"无法连接到服务器。\n如果你本机开着 Clash / 代理 / VPN（尤其 TUN "
                    u"模式），它可能拦截了到服务器"
                    u"的连接。\n请把 portal.nimbo.example "
                    u"加入代理的「直连」规则，或暂时关闭代理后重试。\n（"
                    u"Connection refused）"_s,
                    u"Could not connect to the server.\nIf Clash, another proxy or a VPN runs on "
                    u"this computer (in TUN mode especially), it may be intercepting the "
                    u"connection to the server.\nAdd portal.nimbo.example to its direct rules, or "
                    u"turn it off for a moment and try again.\n(Connection refused)"_s},
        MessageCase{"UnknownServiceCode", u"请求失败：weird_code"_s,
                    u"Request failed: weird_code"_s},
        MessageCase{"RegionLabel", u"香港"_s, u"Hong Kong"_s},
        // What the service wrote is shown as it came.
        MessageCase{"ServiceTextUntouched", u"今晚 23:00 维护"_s, u"今晚 23:00 维护"_s},
        MessageCase{"PieceMarkersInServiceTextStayLiteral", u"确定解绑 %2？"_s, u"Revoke %2?"_s}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppTextTest, EntriesWithArgumentsAreInvokable) {
  // The static meta-object is enough to look up signatures; no instance is needed until a method
  // is called.
  const QMetaObject& meta = AppText::staticMetaObject;
  // Signatures must be in Qt's normalized form, with no space after a comma and with types spelled
  // as moc recorded them, here with the nimbo:: prefix. A renamed entry or a changed argument type
  // still compiles, but callers that go by name would lose it, so the list has to follow the
  // class.
  for (const char* signature :
       {"connectionStatus(nimbo::TunnelStatus)", "routingMode(nimbo::RoutingMode)",
        "routeModeDetail(nimbo::RoutingMode,QString)", "connectionModeLabel(nimbo::ConnectionMode)",
        "customRulesCount(int)", "devicesCount(int)", "unreadCount(int)", "nodesCount(int)",
        "manualNodeSelector(int)", "recommendNode(QString,QString)", "billingAlertTitle(QString)",
        "billingAlertBody(QString)", "registerVerifySent(QString)",
        "registerVerifyFailed(QString)"}) {
    // indexOfMethod gives -1 for an unknown signature. The check is not fatal, so one run reports
    // every missing entry.
    EXPECT_GE(meta.indexOfMethod(signature), 0) << signature;
  }

  AppText text(AppLocale::en);
  // Being listed is not yet being callable, so one entry is also run through the meta-object: 3
  // goes in as an int and "3 nodes" must come back.
  const QMetaMethod method = meta.method(meta.indexOfMethod("nodesCount(int)"));
  QString result;
  // invokeOnGadget calls a method on a plain value type that is not a QObject. It returns false
  // when the call cannot be made, and result would then still be empty, hence the fatal check.
  ASSERT_TRUE(method.invokeOnGadget(&text, Q_RETURN_ARG(QString, result), Q_ARG(int, 3)));
  EXPECT_EQ(result, u"3 nodes"_s);
}

// The entries take different arguments, such as enums, counts and strings. Wrapping each call in a
// function that needs just the AppText lets them share one table and one test body.
struct ArgumentCase {
  const char* name;
  AppLocale locale;
  std::function<QString(const AppText&)> compose;
  QString expected;
};

// Prints the name alone; the std::function in the struct has no readable form.
void PrintTo(const ArgumentCase& c, std::ostream* out) { *out << c.name; }

class ArgumentEntryTest : public testing::TestWithParam<ArgumentCase> {};

TEST_P(ArgumentEntryTest, ComposesTheText) {
  // The temporary AppText lives until the end of the full expression, so the reference handed to
  // compose stays valid during the call.
  EXPECT_EQ(GetParam().compose(AppText(GetParam().locale)), GetParam().expected);
}

// Short names for the two locales, to keep the rows below compact.
constexpr AppLocale en = AppLocale::en;
constexpr AppLocale zh = AppLocale::zh;

// Some rows fix results that look odd but are expected. Counts are never singular, so 1 gives "1
// devices", and 12345 is written without a separator. An empty route detail leaves the separator
// and its trailing space in place. recommendNode inserts its arguments as given: the region stays
// Chinese in the English text, although message() turns the same word into Hong Kong.
INSTANTIATE_TEST_SUITE_P(
    Catalogue, ArgumentEntryTest,
    testing::Values(
        // Connection status.
        ArgumentCase{"StatusConnectedEn", en,
                     [](const AppText& t) { return t.connectionStatus(TunnelStatus::connected); },
                     u"Connected"_s},
        ArgumentCase{"StatusConnectingEn", en,
                     [](const AppText& t) { return t.connectionStatus(TunnelStatus::connecting); },
                     u"Connecting"_s},
        ArgumentCase{
            "StatusDisconnectedEn", en,
            [](const AppText& t) { return t.connectionStatus(TunnelStatus::disconnected); },
            u"Disconnected"_s},
        ArgumentCase{"StatusConnectedZh", zh,
                     [](const AppText& t) { return t.connectionStatus(TunnelStatus::connected); },
                     u"已连接"_s},
        ArgumentCase{"StatusConnectingZh", zh,
                     [](const AppText& t) { return t.connectionStatus(TunnelStatus::connecting); },
                     u"连接中"_s},
        ArgumentCase{
            "StatusDisconnectedZh", zh,
            [](const AppText& t) { return t.connectionStatus(TunnelStatus::disconnected); },
            u"未连接"_s},

        // Routing mode and the detail line of a running connection.
        ArgumentCase{"RuleEn", en,
                     [](const AppText& t) { return t.routingMode(RoutingMode::rule); }, u"Rules"_s},
        ArgumentCase{"GlobalEn", en,
                     [](const AppText& t) { return t.routingMode(RoutingMode::global); },
                     u"Global"_s},
        ArgumentCase{"RuleZh", zh,
                     [](const AppText& t) { return t.routingMode(RoutingMode::rule); }, u"规则"_s},
        ArgumentCase{"GlobalZh", zh,
                     [](const AppText& t) { return t.routingMode(RoutingMode::global); },
                     u"全局"_s},
        ArgumentCase{
            "RouteDetailRuleEn", en,
            [](const AppText& t) { return t.routeModeDetail(RoutingMode::rule, u"TUN"_s); },
            u"Rules mode · TUN"_s},
        ArgumentCase{
            "RouteDetailGlobalEn", en,
            [](const AppText& t) { return t.routeModeDetail(RoutingMode::global, u"本地代理"_s); },
            u"Global mode · Local proxy"_s},
        ArgumentCase{"RouteDetailModeLabelEn", en,
                     [](const AppText& t) {
                       // The detail arrives as a Chinese label even for English and is translated
                       // on the way in. This label ends in the word for mode, while the row before
                       // it uses the shorter one; both forms must be recognized.
                       return t.routeModeDetail(RoutingMode::rule, u"本地代理模式"_s);
                     },
                     u"Rules mode · Local proxy mode"_s},
        ArgumentCase{"RouteDetailDesktopLabelEn", en,
                     [](const AppText& t) {
                       // The desktop's name is kept and the words around it are translated. The
                       // result equals what message() makes of the finished Chinese line in the
                       // RouteDetail case above, so both ways lead to the same text.
                       return t.routeModeDetail(RoutingMode::global, u"GNOME 系统代理模式"_s);
                     },
                     u"Global mode · GNOME system proxy mode"_s},
        ArgumentCase{"RouteDetailModeLabelZh", zh,
                     [](const AppText& t) {
                       // In Chinese the label is appended unchanged after the mode and the
                       // separator.
                       return t.routeModeDetail(RoutingMode::rule, u"GNOME 系统代理模式"_s);
                     },
                     u"规则模式 · GNOME 系统代理模式"_s},
        ArgumentCase{
            "RouteDetailRuleZh", zh,
            [](const AppText& t) { return t.routeModeDetail(RoutingMode::rule, u"本地代理"_s); },
            u"规则模式 · 本地代理"_s},
        ArgumentCase{
            "RouteDetailGlobalZh", zh,
            [](const AppText& t) { return t.routeModeDetail(RoutingMode::global, QString()); },
            u"全局模式 · "_s},

        // Connection mode: the tunnel keeps its name in both languages.
        ArgumentCase{
            "LocalProxyEn", en,
            [](const AppText& t) { return t.connectionModeLabel(ConnectionMode::localProxy); },
            u"Local proxy"_s},
        ArgumentCase{
            "LocalProxyZh", zh,
            [](const AppText& t) { return t.connectionModeLabel(ConnectionMode::localProxy); },
            u"本地代理"_s},
        ArgumentCase{
            "TunnelEn", en,
            [](const AppText& t) { return t.connectionModeLabel(ConnectionMode::nativeTunnel); },
            u"TUN"_s},
        ArgumentCase{
            "TunnelZh", zh,
            [](const AppText& t) { return t.connectionModeLabel(ConnectionMode::nativeTunnel); },
            u"TUN"_s},

        // Counts: plain digits, no grouping, never singular.
        ArgumentCase{"RulesOneEn", en, [](const AppText& t) { return t.customRulesCount(1); },
                     u"1 custom rules"_s},
        ArgumentCase{"RulesZh", zh, [](const AppText& t) { return t.customRulesCount(12); },
                     u"12 条自定义规则"_s},
        ArgumentCase{"DevicesZeroEn", en, [](const AppText& t) { return t.devicesCount(0); },
                     u"0 devices"_s},
        ArgumentCase{"DevicesOneEn", en, [](const AppText& t) { return t.devicesCount(1); },
                     u"1 devices"_s},
        ArgumentCase{"DevicesZeroZh", zh, [](const AppText& t) { return t.devicesCount(0); },
                     u"0 台"_s},
        ArgumentCase{"UnreadOneEn", en, [](const AppText& t) { return t.unreadCount(1); },
                     u"1 unread"_s},
        ArgumentCase{"UnreadZh", zh, [](const AppText& t) { return t.unreadCount(3); },
                     u"3 条未读"_s},
        ArgumentCase{"NodesUngroupedEn", en, [](const AppText& t) { return t.nodesCount(12345); },
                     u"12345 nodes"_s},
        ArgumentCase{"NodesZh", zh, [](const AppText& t) { return t.nodesCount(1); },
                     u"1 个节点"_s},
        ArgumentCase{"ManualSelectorEn", en,
                     [](const AppText& t) { return t.manualNodeSelector(1); },
                     u"Advanced manual selection · 1 nodes"_s},
        ArgumentCase{"ManualSelectorZh", zh,
                     [](const AppText& t) { return t.manualNodeSelector(8); },
                     u"高级手动选择 · 8 个节点"_s},
        ArgumentCase{"RecommendEn", en,
                     [](const AppText& t) { return t.recommendNode(u"hk-01"_s, u"香港"_s); },
                     u"Recommended hk-01 · 香港"_s},
        ArgumentCase{"RecommendZh", zh,
                     [](const AppText& t) { return t.recommendNode(u"jp-02"_s, u"日本"_s); },
                     u"推荐 jp-02 · 日本"_s},

        // Registration results, with typographic quotes around the button name.
        ArgumentCase{"VerifySentEn", en,
                     [](const AppText& t) { return t.registerVerifySent(u"a@b.example"_s); },
                     u"Account created! An activation link was sent to a@b.example. Click it to "
                     u"activate, then sign in to get your trial. (No email? Check spam or resend "
                     u"below.)"_s},
        ArgumentCase{"VerifySentZh", zh,
                     [](const AppText& t) { return t.registerVerifySent(u"a@b.example"_s); },
                     u"注册成功！激活邮件已发送到 a@b.example，请点击邮件中的链接激活账号，激活后"
                     u"登录即可获得试用。（没收到请查看垃圾邮件，或点下方“重发验证邮件”）"_s},
        ArgumentCase{"VerifyFailedEn", en,
                     [](const AppText& t) { return t.registerVerifyFailed(u"a@b.example"_s); },
                     u"Account created, but the activation email to a@b.example failed to send. "
                     u"Tap “Resend verification email”, then sign in after activating."_s},
        ArgumentCase{"VerifyFailedZh", zh,
                     [](const AppText& t) { return t.registerVerifyFailed(u"a@b.example"_s); },
                     u"账号已创建，但发往 a@b.example 的激活邮件发送失败。请点“重发验证邮件”重试"
                     u"，激活后再登录。"_s}),
    [](const auto& info) { return std::string(info.param.name); });

// One row holds the four texts expected for a state: title and body, each in both languages. They
// are plain char16_t pointers, so the constants below can be shared between rows.
struct BillingCase {
  const char* name;
  // Passed to AppText exactly as written here, including capitals and leading spaces.
  QString state;
  const char16_t* titleEnglish;
  const char16_t* titleChinese;
  const char16_t* bodyEnglish;
  const char16_t* bodyChinese;
};

// Keeps failure output to the case name, as for the other two tables.
void PrintTo(const BillingCase& c, std::ostream* out) { *out << c.name; }

// A separate fixture class is needed because the parameter type differs from those of the suites
// above.
class BillingTextTest : public testing::TestWithParam<BillingCase> {};

// Title and body are looked up by separate calls, so both are checked for the same state. A state
// known to one and not to the other would show up here as a mix of specific and general text.
TEST_P(BillingTextTest, ChosenByExactState) {
  const BillingCase& c = GetParam();
  const AppText english(AppLocale::en);
  const AppText chinese(AppLocale::zh);
  // fromUtf16 without a length reads up to the terminating zero, so the pointers in a row must be
  // non-null and point to terminated strings, as literals are.
  EXPECT_EQ(english.billingAlertTitle(c.state), QString::fromUtf16(c.titleEnglish));
  EXPECT_EQ(chinese.billingAlertTitle(c.state), QString::fromUtf16(c.titleChinese));
  EXPECT_EQ(english.billingAlertBody(c.state), QString::fromUtf16(c.bodyEnglish));
  EXPECT_EQ(chinese.billingAlertBody(c.state), QString::fromUtf16(c.bodyChinese));
}

// The general texts for a state without wording of its own. Four rows below share them, so a
// change of wording is made once here.
constexpr const char16_t* kOtherTitleEn = u"Plan action required";
constexpr const char16_t* kOtherTitleZh = u"套餐需要处理";
constexpr const char16_t* kOtherBodyEn = u"Open the plan center to review your account.";
constexpr const char16_t* kOtherBodyZh = u"请前往套餐中心查看并处理当前账号状态。";

// The first three states have their own texts. The other rows must fall back to the general ones:
// "active" has no alert wording, and "EXPIRED" and " expired" show that neither case nor
// surrounding space is forgiven, so a state has to match character for character. An empty state
// takes the same fallback and does not produce an empty alert.
INSTANTIATE_TEST_SUITE_P(
    States, BillingTextTest,
    testing::Values(
        BillingCase{"Expired", u"expired"_s, u"Your plan has expired", u"套餐已到期",
                    u"Renew or choose another plan. Access will be restored automatically after "
                    u"payment.",
                    u"续费或购买新套餐后，客户端会自动刷新并恢复连接权限。"},
        BillingCase{"TrafficExceeded", u"traffic_exceeded"_s, u"Your data allowance is used up",
                    u"套餐流量已用完",
                    u"Renew or upgrade your plan. Access will be restored automatically after "
                    u"payment.",
                    u"续费或升级套餐后，客户端会自动刷新并恢复连接权限。"},
        BillingCase{"NoSubscription", u"no_subscription"_s, u"Choose a plan to connect",
                    u"购买套餐后即可连接",
                    u"Complete a plan purchase to unlock available lines and connection access.",
                    u"完成套餐购买后，客户端会自动获取可用线路和连接权限。"},
        BillingCase{"Active", u"active"_s, kOtherTitleEn, kOtherTitleZh, kOtherBodyEn,
                    kOtherBodyZh},
        BillingCase{"UpperCase", u"EXPIRED"_s, kOtherTitleEn, kOtherTitleZh, kOtherBodyEn,
                    kOtherBodyZh},
        BillingCase{"Padded", u" expired"_s, kOtherTitleEn, kOtherTitleZh, kOtherBodyEn,
                    kOtherBodyZh},
        BillingCase{"Empty", QString(), kOtherTitleEn, kOtherTitleZh, kOtherBodyEn, kOtherBodyZh}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbo
