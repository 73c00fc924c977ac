// The login screen over a fake backend: validation and what is sent, busy rules, mode
// switching, the width switch of the layout and the language switch.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QTest>

#include "quick_harness.h"
#include "text/app_text.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Expected in every login and register call, although no test types it into the form.
const QString kBaseUrl = u"https://portal.nimbo.example"_s;

class LoginScreenTest : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(ui.loaded()); }

  // Confirmation and referral are filled in only while their fields are shown, so a test must
  // switch to registration before calling this; in login mode the two arguments are ignored.
  void fill(const QString& email, const QString& password, const QString& confirm = {},
            const QString& referral = {}) {
    ui.setText(u"emailField"_s, email);
    ui.setText(u"passwordField"_s, password);
    if (ui.visible(u"confirmPasswordField"_s)) {
      ui.setText(u"confirmPasswordField"_s, confirm);
      ui.setText(u"referralField"_s, referral);
    }
  }
  // The editable part carries the field's name plus "Input": "emailField" is read from
  // "emailFieldInput". Visibility is not checked, so fields hidden by a mode switch can be read as
  // well.
  QString fieldText(const char* field) { return ui.text(QString::fromLatin1(field) + u"Input"_s); }
  // A hidden message counts as none and gives an empty string, so a table row can leave a message
  // empty to demand that nothing is shown.
  QString error(const char* field) {
    const QString name = QString::fromLatin1(field) + u"Error"_s;
    return ui.visible(name) ? ui.text(name) : QString();
  }

  // Each test gets a fresh harness, and with it an empty list of recorded calls.
  QuickHarness ui;
  const AppText zh{AppLocale::zh};
};

// One press of the submit button: what is typed, the messages that must appear and the call that
// must go out. The rows are filled by position, so a new field has to go into every row at the
// same place.
struct SubmitCase {
  const char* name;
  bool registering;
  QString email;
  QString password;
  QString confirm;
  QString referral;
  // Messages under e-mail, password and confirmation.
  QString emailError;
  QString passwordError;
  QString confirmError;
  // The call that goes out, or none.
  QStringList sent;
};

// Found by GoogleTest through the argument's type; a failure then names the row instead of dumping
// the bytes of the struct.
void PrintTo(const SubmitCase& c, std::ostream* out) { *out << c.name; }

// WithParamInterface adds only the parameter. TestWithParam would bring in testing::Test a second
// time, next to the one from the fixture.
class SubmitTable : public LoginScreenTest, public testing::WithParamInterface<SubmitCase> {};

TEST_P(SubmitTable, ValidatesAndSends) {
  const SubmitCase& c = GetParam();
  if (c.registering) {
    // Has to come before fill, which skips the confirmation and referral while they are hidden.
    ASSERT_TRUE(ui.click(u"registerModeButton"_s));
  }
  fill(c.email, c.password, c.confirm, c.referral);
  // Rows with invalid input press the button too: it stays usable, and the check happens on
  // submit.
  ASSERT_TRUE(ui.click(u"submitButton"_s));

  EXPECT_EQ(error("emailField"), c.emailError);
  EXPECT_EQ(error("passwordField"), c.passwordError);
  EXPECT_EQ(error("confirmPasswordField"), c.confirmError);
  if (c.sent.isEmpty()) {
    EXPECT_TRUE(ui.backend.calls.isEmpty()) << ui.backend.callNames().join(u',').toStdString();
  } else {
    // Stops the test when nothing was sent, since front() on an empty list is undefined.
    ASSERT_EQ(ui.backend.calls.size(), 1);
    EXPECT_EQ(ui.backend.calls.front(), c.sent);
  }
}

// The table below is built outside any fixture, where the fixture's own zh cannot be reached.
const AppText kZh(AppLocale::zh);

// The rows pin the limits from both sides. An address needs little more than an "@": "a@b" passes.
// Seven characters are too few for a password, eight are enough, and its blanks are kept, while
// address and referral are trimmed. A confirmation of "1234567" that equals the password is still
// reported as missing and not accepted as a match; "12345679" against "12345678" is a mismatch.
// The last row's QString() also matches an empty, non-null string, as Qt compares the two as
// equal.
INSTANTIATE_TEST_SUITE_P(
    Cases, SubmitTable,
    testing::Values(
        SubmitCase{"loginTrimsEmailKeepsPassword",
                   false,
                   u"  user@nimbo.example  "_s,
                   u" secret 1 "_s,
                   {},
                   {},
                   {},
                   {},
                   {},
                   {u"login"_s, kBaseUrl, u"user@nimbo.example"_s, u" secret 1 "_s}},
        SubmitCase{"emailWithoutAtSign",
                   false,
                   u"user.nimbo.example"_s,
                   u"12345678"_s,
                   {},
                   {},
                   kZh.emailRequired(),
                   {},
                   {},
                   {}},
        SubmitCase{
            "blankEmail", false, u"   "_s, u"12345678"_s, {}, {}, kZh.emailRequired(), {}, {}, {}},
        SubmitCase{"sevenCharacters",
                   false,
                   u"a@b"_s,
                   u"1234567"_s,
                   {},
                   {},
                   {},
                   kZh.passwordMin(),
                   {},
                   {}},
        SubmitCase{"eightCharacters",
                   false,
                   u"a@b"_s,
                   u"12345678"_s,
                   {},
                   {},
                   {},
                   {},
                   {},
                   {u"login"_s, kBaseUrl, u"a@b"_s, u"12345678"_s}},
        SubmitCase{"shortConfirmationEqualToShortPassword",
                   true,
                   u"a@b"_s,
                   u"1234567"_s,
                   u"1234567"_s,
                   {},
                   {},
                   kZh.passwordMin(),
                   kZh.confirmPasswordRequired(),
                   {}},
        SubmitCase{"mismatch",
                   true,
                   u"a@b"_s,
                   u"12345678"_s,
                   u"12345679"_s,
                   {},
                   {},
                   {},
                   kZh.passwordMismatch(),
                   {}},
        SubmitCase{"registerTrimsReferral",
                   true,
                   u" new@nimbo.example "_s,
                   u"pass word"_s,
                   u"pass word"_s,
                   u"  FRIEND-7 "_s,
                   {},
                   {},
                   {},
                   {u"register"_s, kBaseUrl, u"new@nimbo.example"_s, u"pass word"_s, u"pass word"_s,
                    u"FRIEND-7"_s}},
        SubmitCase{"registerWithoutReferralSendsEmptyText",
                   true,
                   u"new@nimbo.example"_s,
                   u"12345678"_s,
                   u"12345678"_s,
                   {},
                   {},
                   {},
                   {},
                   {u"register"_s, kBaseUrl, u"new@nimbo.example"_s, u"12345678"_s, u"12345678"_s,
                    QString()}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(LoginScreenTest, EnterInPasswordSubmits) {
  fill(u"a@b"_s, u"12345678"_s);
  QQuickItem* password = ui.item(u"passwordFieldInput"_s);
  ASSERT_NE(password, nullptr);
  // Key events go to the window, which passes them to the focused item, so the inner input must
  // have the focus before Return is sent.
  password->forceActiveFocus();
  QTest::keyClick(ui.window(), Qt::Key_Return);
  EXPECT_EQ(ui.backend.callNames(), QStringList{u"login"_s});
}

// Sends one key click per character to whichever item has the focus; the caller has to make sure
// that it is the right one.
void typeInto(QWindow* window, const char* text) {
  for (const char* c = text; *c != '\0'; ++c) QTest::keyClick(window, *c);
}

// Typed from the keyboard alone: the screen opens in the e-mail field, Enter moves on, the last
// field submits, and Enter again while the sign-in runs sends nothing more.
TEST_F(LoginScreenTest, KeyboardAloneSignsInOnce) {
  QQuickItem* email = ui.item(u"emailFieldInput"_s);
  QQuickItem* password = ui.item(u"passwordFieldInput"_s);
  ASSERT_NE(email, nullptr);
  ASSERT_NE(password, nullptr);
  // Checked before the first key, and without any click or forced focus, because the typed text
  // would otherwise land elsewhere.
  EXPECT_TRUE(email->hasActiveFocus());
  typeInto(ui.window(), "a@b");
  QTest::keyClick(ui.window(), Qt::Key_Return);
  EXPECT_TRUE(password->hasActiveFocus());
  typeInto(ui.window(), "12345678");
  QTest::keyClick(ui.window(), Qt::Key_Return);
  // A single entry also shows that the first Enter, in the e-mail field, only moved the focus and
  // submitted nothing.
  EXPECT_EQ(ui.backend.calls,
            (QList<QStringList>{{u"login"_s, kBaseUrl, u"a@b"_s, u"12345678"_s}}));
  ui.backend.update([](ClientState& s) { s.busy = true; });
  QTest::keyClick(ui.window(), Qt::Key_Return);
  // Qt has separate codes for the main Return key and the keypad's Enter; both must be held back
  // while busy.
  QTest::keyClick(ui.window(), Qt::Key_Enter);
  EXPECT_EQ(ui.backend.callNames(), QStringList{u"login"_s});
}

TEST_F(LoginScreenTest, RequestButtonsSendTheTrimmedEmailWithoutValidating) {
  // Without an "@" a submit would refuse this text. The two request buttons pass it on, trimmed,
  // and leave the field without a message.
  ui.setText(u"emailField"_s, u"  not-an-address  "_s);
  ASSERT_TRUE(ui.click(u"resendVerificationButton"_s));
  ASSERT_TRUE(ui.click(u"forgotPasswordButton"_s));
  EXPECT_EQ(ui.backend.calls,
            (QList<QStringList>{{u"requestVerification"_s, u"not-an-address"_s},
                                {u"requestPasswordReset"_s, u"not-an-address"_s}}));
  EXPECT_EQ(error("emailField"), QString());
}

TEST_F(LoginScreenTest, BusyDisablesRequestsButNotModeOrLanguage) {
  ui.backend.update([](ClientState& s) { s.busy = true; });
  for (const char* name : {"submitButton", "resendVerificationButton", "forgotPasswordButton"}) {
    EXPECT_FALSE(ui.enabled(QString::fromLatin1(name))) << name;
  }
  EXPECT_TRUE(ui.visible(u"submitButtonSpinner"_s));
  for (const char* name : {"loginModeButton", "registerModeButton", "languageToggle_en-US"}) {
    EXPECT_TRUE(ui.enabled(QString::fromLatin1(name))) << name;
  }
  // Switching must work in the middle of a request, and the newly shown registration form has to
  // obey the busy state as well: its way back to login is disabled.
  ASSERT_TRUE(ui.click(u"registerModeButton"_s));
  EXPECT_TRUE(ui.visible(u"confirmPasswordField"_s));
  EXPECT_FALSE(ui.enabled(u"backToLoginButton"_s));

  ui.backend.update([](ClientState& s) { s.busy = false; });
  EXPECT_TRUE(ui.enabled(u"submitButton"_s));
  EXPECT_FALSE(ui.visible(u"submitButtonSpinner"_s));
}

TEST_F(LoginScreenTest, SwitchingModeClearsBothPasswordsOnly) {
  ASSERT_TRUE(ui.click(u"registerModeButton"_s));
  fill(u"a@b"_s, u"12345678"_s, u"12345678"_s, u"CODE"_s);
  // The mode already shown: nothing changes.
  ASSERT_TRUE(ui.click(u"registerModeButton"_s));
  // Pressing the active mode again must not count as a switch, or the passwords just typed would
  // be lost.
  EXPECT_EQ(fieldText("passwordField"), u"12345678"_s);
  EXPECT_EQ(fieldText("confirmPasswordField"), u"12345678"_s);

  ASSERT_TRUE(ui.click(u"backToLoginButton"_s));
  EXPECT_EQ(ui.text(u"authHeading"_s), zh.loginClient());
  EXPECT_EQ(fieldText("emailField"), u"a@b"_s);
  EXPECT_EQ(fieldText("passwordField"), QString());
  EXPECT_EQ(fieldText("confirmPasswordField"), QString());
  // The referral code survives a switch made by hand; a successful registration clears it, as the
  // next test shows.
  EXPECT_EQ(fieldText("referralField"), u"CODE"_s);
}

TEST_F(LoginScreenTest, SuccessfulRegistrationReturnsToLoginKeepingTheEmail) {
  ASSERT_TRUE(ui.click(u"registerModeButton"_s));
  fill(u"a@b"_s, u"12345678"_s, u"12345678"_s, u"CODE"_s);
  ASSERT_TRUE(ui.click(u"submitButton"_s));
  // Gives the answer to the registration time to reach the form before the fields are read.
  ui.settle();
  EXPECT_EQ(ui.text(u"authHeading"_s), zh.loginClient());
  EXPECT_EQ(fieldText("emailField"), u"a@b"_s);
  EXPECT_EQ(fieldText("passwordField"), QString());
  EXPECT_EQ(fieldText("confirmPasswordField"), QString());
  EXPECT_EQ(fieldText("referralField"), QString());
}

TEST_F(LoginScreenTest, FailedRegistrationKeepsTheForm) {
  // Must be set before the submit, which is when the fake backend's answer is used.
  ui.backend.registerResult = false;
  ASSERT_TRUE(ui.click(u"registerModeButton"_s));
  fill(u"a@b"_s, u"12345678"_s, u"12345678"_s, u"CODE"_s);
  ASSERT_TRUE(ui.click(u"submitButton"_s));
  // The test puts the notice into the state itself; what is checked is that the screen turns its
  // kind into text and leaves the form as typed.
  ui.backend.update([](ClientState& s) { s.notice = Notice{NoticeKind::registrationFailed}; });
  EXPECT_EQ(ui.text(u"authHeading"_s), zh.createAccount());
  EXPECT_EQ(fieldText("passwordField"), u"12345678"_s);
  EXPECT_EQ(fieldText("confirmPasswordField"), u"12345678"_s);
  EXPECT_EQ(fieldText("referralField"), u"CODE"_s);
  EXPECT_TRUE(ui.visible(u"authStatusNotice"_s));
  EXPECT_EQ(ui.text(u"authStatusNoticeText"_s),
            u"注册失败，请检查邮箱是否已被使用，或稍后重试。"_s);
}

TEST_F(LoginScreenTest, LayoutSwitchesBetween759And760) {
  // 760 is the narrowest width with the two panels side by side; one pixel less stacks them.
  ui.resize(760, 720);
  QQuickItem* brand = ui.item(u"brandPanel"_s);
  QQuickItem* card = ui.item(u"authCard"_s);
  ASSERT_TRUE(brand && card);
  EXPECT_FALSE(brand->property("compact").toBool());
  EXPECT_TRUE(ui.visible(u"brandSignalGrid"_s));
  EXPECT_TRUE(ui.visible(u"brandFeatures"_s));
  // Positions are mapped to the scene, so items with different parents can be compared. The added
  // 1 lets the brand's right edge touch the card's left edge, or pass it by less than a pixel
  // through rounding.
  EXPECT_LT(brand->mapToScene({0, 0}).x() + brand->width(), card->mapToScene({0, 0}).x() + 1);
  EXPECT_DOUBLE_EQ(brand->mapToScene({0, 0}).y(), card->mapToScene({0, 0}).y());

  ui.resize(759, 720);
  // Read through the pointers taken at 760, so the switch has to rearrange the existing items and
  // not build new ones.
  EXPECT_TRUE(brand->property("compact").toBool());
  EXPECT_FALSE(ui.visible(u"brandSignalGrid"_s));
  EXPECT_FALSE(ui.visible(u"brandFeatures"_s));
  // Stacked now: the brand panel ends at or above the card's top, and both start at the same left
  // edge.
  EXPECT_LE(brand->mapToScene({0, brand->height()}).y(), card->mapToScene({0, 0}).y());
  EXPECT_DOUBLE_EQ(brand->mapToScene({0, 0}).x(), card->mapToScene({0, 0}).x());
}

TEST_F(LoginScreenTest, LanguageSwitchRedrawsEveryText) {
  // Pairs each item with its text in the given language, so the same items are checked before and
  // after the switch. The texts are those of login mode.
  const auto texts = [&](const AppText& t) {
    return QList<std::pair<QString, QString>>{
        {u"authHeading"_s, t.loginClient()},
        {u"authIntro"_s, t.loginIntro()},
        {u"loginModeButton"_s, t.login()},
        {u"registerModeButton"_s, t.registerText()},
        {u"submitButton"_s, t.loginAndBind()},
        {u"resendVerificationButton"_s, t.resendVerification()},
        {u"forgotPasswordButton"_s, t.forgotPassword()},
        {u"brandIntro"_s, t.brandIntro()}};
  };
  for (const auto& [name, expected] : texts(zh))
    EXPECT_EQ(ui.text(name), expected) << name.toStdString();

  ASSERT_TRUE(ui.click(u"languageToggle_en-US"_s));
  EXPECT_EQ(ui.backend.calls.back(), (QStringList{u"selectLocale"_s, u"en-US"_s}));
  const AppText en(AppLocale::en);
  for (const auto& [name, expected] : texts(en))
    EXPECT_EQ(ui.text(name), expected) << name.toStdString();

  // A submit now reports in English.
  fill(u"nobody"_s, u"1"_s);
  ASSERT_TRUE(ui.click(u"submitButton"_s));
  // "nobody" lacks the "@" and "1" is too short, so both messages appear from one submit.
  EXPECT_EQ(error("emailField"), en.emailRequired());
  EXPECT_EQ(error("passwordField"), en.passwordMin());

  // Choosing the language already shown sends nothing.
  const qsizetype before = ui.backend.calls.size();
  ASSERT_TRUE(ui.click(u"languageToggle_en-US"_s));
  // The earlier selectLocale call is still in the list, so the count is compared and not the last
  // entry.
  EXPECT_EQ(ui.backend.calls.size(), before);
}

TEST_F(LoginScreenTest, ShellFollowsTheSession) {
  ui.backend.update([](ClientState& s) {
    // No session at all is a third state beside signed in and signed out: it shows the splash
    // screen, not the login form.
    s.session.reset();
    s.busy = true;
  });
  EXPECT_TRUE(ui.visible(u"splashScreen"_s));
  ui.backend.update([](ClientState& s) {
    s.session = signedOutSession();
    s.busy = false;
  });
  ASSERT_TRUE(ui.visible(u"loginScreen"_s));
  // Typed so that the checks after the sign-in have something that must be gone.
  fill(u"a@b"_s, u"12345678"_s);

  ui.backend.update([](ClientState& s) { s.session = signedInSession(); });
  EXPECT_TRUE(ui.visible(u"dashboardScreen"_s));
  // The screen is removed and not just hidden, so the item can no longer be found.
  EXPECT_EQ(ui.item(u"loginScreen"_s), nullptr);
  // Nothing typed outlives the screen it was typed into.
  EXPECT_EQ(ui.bridge().loginForm()->password(), QString());
  EXPECT_EQ(ui.bridge().loginForm()->email(), QString());

  // A sign-out shows a fresh form.
  ui.backend.update([](ClientState& s) { s.session = s.session->withoutAuth(); });
  ASSERT_TRUE(ui.visible(u"loginScreen"_s));
  EXPECT_EQ(fieldText("emailField"), QString());
  EXPECT_EQ(fieldText("passwordField"), QString());
}

TEST_F(LoginScreenTest, WindowIsTheClientsMainWindow) {
  // The same text as the tray icon's tooltip in the desktop shell's tests.
  EXPECT_EQ(ui.window()->title(), u"Nimbo Client"_s);
}

}  // namespace
}  // namespace nimbo::test
