/*
 * Checks how exceptions turn into the text a user reads, and which of them count as an expired
 * login. Small helpers wrap tunnel core errors, service replies and plain C++ values in exception
 * pointers, and tables pair these with the expected Chinese text or with a yes or no. A table row
 * is tried as a pointer first and, where it holds a std::exception, once more as a caught
 * reference, so the two overloads of errorNotice and of isSessionExpiredError must agree.
 */
#include "controller/error_messages.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "core/sing_box_core_exception.h"
#include "nimbo/build_settings.h"
#include "service_api/errors.h"
#include "text/app_text.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

QString serviceDomain() {
  // The length is passed along with the pointer, so the conversion does not depend on a
  // terminating zero after the domain.
  return QString::fromUtf8(build::kServiceDomain.data(),
                           static_cast<qsizetype>(build::kServiceDomain.size()));
}

// The domain is read from the build settings instead of being spelled out, so the expected advice
// follows a build made for another domain. The timeout text ends with this advice, while
// unreachable() adds a cause below it.
QString proxyAdvice() {
  return u"如果你本机开着 Clash / 代理 / VPN（尤其 TUN 模式），它可能拦截了到服务器的连接。\n请把 "_s +
         serviceDomain() + u" 加入代理的「直连」规则，或暂时关闭代理后重试。"_s;
}

// The cause stands in full-width brackets on its own last line: for "Connection refused" the text
// ends in a line break and （Connection refused）.
QString unreachable(const QString& cause) {
  return u"无法连接到服务器。\n"_s + proxyAdvice() + u"\n（"_s + cause + u"）"_s;
}

// What a service reply that is not JSON turns into in the service client.
JsonParseError replyParseError() {
  try {
    // The text breaks off where a value should start, so parse() throws. Taking the message from
    // the library keeps the expectation right when another version words it differently.
    [[maybe_unused]] const auto reply = nlohmann::json::parse(R"({"token": )");
  } catch (const nlohmann::json::parse_error& error) {
    return JsonParseError(error.what());
  }
  // Reached only if parse() accepted the broken text. This message lacks "parse error", so the
  // assertion in ParseErrorTextIsShownInFull would then stop that test.
  return JsonParseError("unreachable");
}

// No detail (nullopt) and a detail without text (QString()) are kept apart here, since the tables
// expect both to be treated alike. The pointer holds the exception under its own type, so a
// rethrow can still be told from a service error with the same code.
std::exception_ptr core(const char16_t* code, std::optional<QString> detail = std::nullopt) {
  return std::make_exception_ptr(SingBoxCoreException(QString::fromUtf16(code), std::move(detail)));
}

// The second argument is the code the service puts in its reply; the expected text depends on it,
// not on the status.
std::exception_ptr api(int status, const char16_t* error) {
  return std::make_exception_ptr(ApiException(status, QString::fromUtf16(error)));
}

// The name ends up in the test's name, so it must be unique within its table and use letters,
// digits or underscores. The expected text is the Chinese wording before the platform's own terms
// are put in.
struct HumanizeCase {
  const char* name;
  std::exception_ptr error;
  QString expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in a failure instead
// of the raw bytes of the struct.
void PrintTo(const HumanizeCase& c, std::ostream* out) { *out << c.name; }

class HumanizeErrorTest : public testing::TestWithParam<HumanizeCase> {};

// The notice of a failure in the client's first language.
QString humanizeError(const std::exception_ptr& error) {
  return noticeText(errorNotice(error), AppLocale::zh);
}
QString humanizeError(const std::exception& error) {
  return noticeText(errorNotice(error), AppLocale::zh);
}

TEST_P(HumanizeErrorTest, GivesTheFixedText) {
  const HumanizeCase& c = GetParam();
  // The expected texts name the Windows service; a notice is worded for this platform, as the
  // table puts its pieces in.
  const QString expected = AppText(AppLocale::zh).message(c.expected);
  EXPECT_EQ(humanizeError(c.error), expected);
  // Rethrowing a null pointer is undefined behaviour, so the null case ends after the pointer
  // overload. The case that throws an int also skips the reference checks, because it lands in the
  // catch-all below.
  if (!c.error) return;
  try {
    std::rethrow_exception(c.error);
  } catch (const std::exception& error) {
    EXPECT_EQ(noticeText(errorNotice(error), AppLocale::zh), expected);
    // Shown in English, the notice has the English the table gives the same text.
    EXPECT_EQ(noticeText(errorNotice(error), AppLocale::en),
              AppText(AppLocale::en).message(c.expected));
  } catch (...) {
  }
}

// Codes with a text of their own put the detail into it or, without one, fall back to advice.
// Other codes are shown as they are, with a non-empty detail on the next line:
// commercial_tun_unavailable with "not built" gives two lines, runner_failed with an empty detail
// gives one.
INSTANTIATE_TEST_SUITE_P(
    CoreErrors, HumanizeErrorTest,
    testing::Values(
        HumanizeCase{"BinaryNotFound", core(u"sing_box_binary_not_found"),
                     u"未找到 sing-box core。桌面端请先安装 sing-box，或用 SING_BOX_PATH "
                     u"指向随包二进制。"_s},
        // Where it was looked for and what was found there.
        HumanizeCase{"BinaryNotFoundNamesThePath",
                     core(u"sing_box_binary_not_found", u"/opt/nimbo/sing-box: no such file"_s),
                     u"未找到 sing-box core。桌面端请先安装 sing-box，或用 SING_BOX_PATH "
                     u"指向随包二进制。\n（/opt/nimbo/sing-box: no such file）"_s},
        HumanizeCase{
            "BinaryUnusable",
            core(u"sing_box_binary_unusable",
                 u"/opt/nimbo/sing-box is sing-box 1.11.15; the client needs 1.12 or later"_s),
            u"sing-box core 不可用：/opt/nimbo/sing-box is sing-box 1.11.15; the client "
            u"needs 1.12 or later"_s},
        HumanizeCase{"ConfigInvalidWithDetail",
                     core(u"sing_box_config_invalid", u"FATAL[0000] unknown outbound"_s),
                     u"sing-box 配置校验失败：FATAL[0000] unknown outbound"_s},
        HumanizeCase{"ConfigInvalidWithoutDetail", core(u"sing_box_config_invalid"),
                     u"sing-box 配置校验失败：请检查节点配置"_s},
        // An empty detail says nothing either: the advice stands in for it.
        HumanizeCase{"ConfigInvalidEmptyDetail", core(u"sing_box_config_invalid", QString()),
                     u"sing-box 配置校验失败：请检查节点配置"_s},
        HumanizeCase{"StartFailedWithDetail", core(u"sing_box_start_failed", u"exit code 1"_s),
                     u"sing-box core 启动失败：exit code 1"_s},
        HumanizeCase{"StartFailedWithoutDetail", core(u"sing_box_start_failed"),
                     u"sing-box core 启动失败：请检查配置和系统权限"_s},
        HumanizeCase{"ServiceUnavailableWithDetail",
                     core(u"windows_tunnel_service_unavailable", u"pipe busy"_s),
                     u"Windows 隧道服务不可用：pipe busy\n请在弹出的 UAC 提示中点击「是」，"
                     u"允许安装 Nimbo 隧道服务后重试。"_s},
        HumanizeCase{"ServiceUnavailableWithoutDetail", core(u"windows_tunnel_service_unavailable"),
                     u"Windows 隧道服务不可用：首次连接需要管理员权限安装隧道服务\n请在弹出的 "
                     u"UAC 提示中点击「是」，允许安装 Nimbo 隧道服务后重试。"_s},
        HumanizeCase{"TunnelStartFailedWithDetail",
                     core(u"windows_tunnel_start_failed", u"wintun missing"_s),
                     u"sing-box 隧道启动失败：wintun missing\n如日志提示缺少 wintun "
                     u"请重新下载安装包；若为权限问题请以管理员身份运行。"_s},
        HumanizeCase{"TunnelStartFailedWithoutDetail", core(u"windows_tunnel_start_failed"),
                     u"sing-box 隧道启动失败：请检查节点配置\n如日志提示缺少 wintun "
                     u"请重新下载安装包；若为权限问题请以管理员身份运行。"_s},
        HumanizeCase{"NoCandidateNodes", core(u"no_candidate_nodes"),
                     u"代理核心错误：no_candidate_nodes"_s},
        HumanizeCase{"OtherCodeWithDetail", core(u"commercial_tun_unavailable", u"not built"_s),
                     u"代理核心错误：commercial_tun_unavailable\nnot built"_s},
        HumanizeCase{"OtherCodeEmptyDetail", core(u"runner_failed", QString()),
                     u"代理核心错误：runner_failed"_s},
        HumanizeCase{"CodeIsCaseSensitive", core(u"SING_BOX_START_FAILED", u"x"_s),
                     u"代理核心错误：SING_BOX_START_FAILED\nx"_s}),
    [](const auto& info) { return std::string(info.param.name); });

// Status 403 appears with seven codes and gives seven texts, so the code makes the choice. A code
// without an entry is shown after the general "request failed" wording, and "Expired" with a
// capital counts as such a code.
INSTANTIATE_TEST_SUITE_P(
    ServiceErrors, HumanizeErrorTest,
    testing::Values(
        HumanizeCase{"EmailNotVerified", api(403, u"email_not_verified"),
                     u"邮箱还没有激活，请先完成邮箱验证。"_s},
        HumanizeCase{"InvalidCredentials", api(401, u"invalid_credentials"),
                     u"邮箱或密码不正确。"_s},
        HumanizeCase{"RegistrationFailed", api(400, u"registration_failed"),
                     u"注册失败，请检查邮箱是否已被使用，或稍后重试。"_s},
        HumanizeCase{"DeviceLimited", api(403, u"device_limited"),
                     u"设备数量已达到套餐上限，请在用户中心解绑旧设备。"_s},
        HumanizeCase{"Expired", api(403, u"expired"), u"套餐已到期，请续费后再连接。"_s},
        HumanizeCase{"Locked", api(403, u"locked"), u"账号已被锁定，请联系客服处理。"_s},
        HumanizeCase{"TrafficExceeded", api(403, u"traffic_exceeded"),
                     u"套餐流量已用完，请续费或升级套餐。"_s},
        HumanizeCase{"NoSubscription", api(403, u"no_subscription"), u"当前账号还没有可用套餐。"_s},
        HumanizeCase{"InvalidDevice", api(401, u"invalid_device"),
                     u"设备 token 无效，请退出后重新登录绑定。"_s},
        HumanizeCase{"InvalidDeviceRegistration", api(400, u"invalid_device_registration"),
                     u"设备注册失败，登录可能已过期，请重新登录后重试。"_s},
        HumanizeCase{"NoActiveNodes", api(404, u"no_active_nodes"), u"当前没有可用节点。"_s},
        HumanizeCase{"RequestFailed", api(500, u"request_failed"), u"请求失败：request_failed"_s},
        HumanizeCase{"UnknownCode", api(409, u"rate_limited"), u"请求失败：rate_limited"_s},
        HumanizeCase{"CodeIsCaseSensitive", api(403, u"Expired"), u"请求失败：Expired"_s}),
    [](const auto& info) { return std::string(info.param.name); });

// Failures that carry no code. A timeout gets its own first line and no bracketed cause; the rest
// share the unreachable text, with what() read as UTF-8. A thrown int and a null pointer have no
// what(), so "unknown error" takes its place.
INSTANTIATE_TEST_SUITE_P(
    OtherErrors, HumanizeErrorTest,
    testing::Values(HumanizeCase{"Timeout", std::make_exception_ptr(RequestTimeout(12000)),
                                 u"请求超时，无法连接到服务器。\n"_s + proxyAdvice()},
                    HumanizeCase{"Network",
                                 std::make_exception_ptr(NetworkError(u"Connection refused"_s)),
                                 unreachable(u"Connection refused"_s)},
                    HumanizeCase{"ReplyNotJson", std::make_exception_ptr(replyParseError()),
                                 unreachable(QString::fromUtf8(replyParseError().what()))},
                    HumanizeCase{"Utf8Text",
                                 std::make_exception_ptr(std::runtime_error("无法读取文件")),
                                 unreachable(u"无法读取文件"_s)},
                    HumanizeCase{"NotAStdException", std::make_exception_ptr(42),
                                 unreachable(u"unknown error"_s)},
                    HumanizeCase{"Null", std::exception_ptr(), unreachable(u"unknown error"_s)}),
    [](const auto& info) { return std::string(info.param.name); });

// Goes straight to the reference overload with a temporary exception. The first check makes sure
// that the text really came from the parser, because otherwise the second could pass on the
// fallback message.
TEST(HumanizeErrorTest, ParseErrorTextIsShownInFull) {
  const QString parserText = QString::fromUtf8(replyParseError().what());
  ASSERT_TRUE(parserText.contains(u"parse error"_s)) << parserText.toStdString();
  EXPECT_TRUE(humanizeError(replyParseError()).endsWith(u"\n（"_s + parserText + u"）"_s));
}

struct SessionExpiredCase {
  const char* name;
  std::exception_ptr error;
  bool expected;
};

void PrintTo(const SessionExpiredCase& c, std::ostream* out) { *out << c.name; }

class SessionExpiredTest : public testing::TestWithParam<SessionExpiredCase> {};

// Runs the pointer overload and then, for standard exceptions, the reference overload on the same
// error; both must give the same answer.
TEST_P(SessionExpiredTest, OnlyTheServiceCodeCounts) {
  const SessionExpiredCase& c = GetParam();
  EXPECT_EQ(isSessionExpiredError(c.error), c.expected);
  if (!c.error) return;
  try {
    std::rethrow_exception(c.error);
  } catch (const std::exception& error) {
    EXPECT_EQ(isSessionExpiredError(error), c.expected);
  } catch (...) {
  }
}

// Both the exception type and the exact code matter. A 500 with session_expired counts, a 401 with
// another code does not, and a core error carrying the very same code does not either.
INSTANTIATE_TEST_SUITE_P(
    Errors, SessionExpiredTest,
    testing::Values(SessionExpiredCase{"Expired401", api(401, u"session_expired"), true},
                    SessionExpiredCase{"ExpiredAnyStatus", api(500, u"session_expired"), true},
                    SessionExpiredCase{"OtherCode", api(401, u"invalid_device"), false},
                    SessionExpiredCase{"CaseSensitive", api(401, u"Session_Expired"), false},
                    SessionExpiredCase{"CoreWithSameCode", core(u"session_expired"), false},
                    SessionExpiredCase{"Timeout", std::make_exception_ptr(RequestTimeout(1)),
                                       false},
                    SessionExpiredCase{"NotAStdException", std::make_exception_ptr(7), false},
                    SessionExpiredCase{"Null", std::exception_ptr(), false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbo
