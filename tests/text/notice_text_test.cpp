/*
 * Checks the wording that noticeText gives a notice in Chinese and in English. A table row holds a
 * notice and both expected texts, and a single parameterised test compares the two languages, so a
 * change to the catalogue wording of these notices has to be repeated here. The rows mostly cover
 * how arguments are treated: kept as typed, translated, replaced by advice when empty, or absent.
 */
#include "text/notice.h"

#include <gtest/gtest.h>

#include "text/app_text.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

struct NoticeCase {
  const char* name;
  Notice notice;
  QString chinese;
  QString english;
};

// GoogleTest finds this overload through the argument's namespace and prints the case name in
// failure output instead of the raw bytes of the struct.
void PrintTo(const NoticeCase& c, std::ostream* out) { *out << c.name; }

class NoticeTextTest : public testing::TestWithParam<NoticeCase> {};

TEST_P(NoticeTextTest, WordsTheNoticeInEitherLanguage) {
  const NoticeCase& c = GetParam();
  EXPECT_EQ(noticeText(c.notice, AppLocale::zh), c.chinese);
  EXPECT_EQ(noticeText(c.notice, AppLocale::en), c.english);
}

// The same word 未知 is treated differently by kind: passwordResetSent keeps it in the English text,
// while the second argument of coreError becomes "unknown". The first argument, odd_code, stays as
// it is in both languages.
INSTANTIATE_TEST_SUITE_P(
    Notices, NoticeTextTest,
    testing::Values(
        NoticeCase{"Plain", Notice{NoticeKind::deviceRevoked}, u"设备已解绑。"_s,
                   u"Device revoked."_s},
        // What the user typed is shown as it is, even where it reads like a word of the table.
        NoticeCase{
            "UserDataIsNotTranslated", Notice{NoticeKind::passwordResetSent, {u"未知"_s}},
            u"如果 SMTP 已配置，重置密码邮件会发送到 未知"_s,
            u"If e-mail delivery is set up, a password reset e-mail is on its way to 未知"_s},
        // A lower layer's Chinese detail follows the notice's language.
        NoticeCase{
            "DetailFollowsTheLanguage",
            Notice{NoticeKind::connectionWarning,
                   {u"sing-box 已启动，但系统代理未能自动打开：no desktop"_s}},
            u"sing-box 已启动，但系统代理未能自动打开：no desktop"_s,
            u"sing-box started, but the system proxy could not be switched on: no desktop"_s},
        NoticeCase{"EmptyDetailGetsTheAdvice", Notice{NoticeKind::coreStartFailed, {u""_s}},
                   u"sing-box core 启动失败：请检查配置和系统权限"_s,
                   u"The sing-box core failed to start: check the configuration and the system "
                   u"permissions"_s},
        NoticeCase{"CoreCodeWithDetail", Notice{NoticeKind::coreError, {u"odd_code"_s, u"未知"_s}},
                   u"代理核心错误：odd_code\n未知"_s, u"Proxy core error: odd_code\nunknown"_s},
        // A notice missing its arguments is still worded, never refused.
        NoticeCase{"MissingArguments", Notice{NoticeKind::requestFailed}, u"请求失败："_s,
                   u"Request failed: "_s}),
    [](const testing::TestParamInfo<NoticeCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbo
