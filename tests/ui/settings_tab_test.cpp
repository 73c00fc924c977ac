// The Settings tab (version lines, language, custom rules and their editor sheet) and the
// Connect tab's connection-mode section and tunnel service card, over a fake backend.
#include <gtest/gtest.h>

#include <QPointer>
#include <QQuickItem>
#include <QTest>

#include "quick_harness.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Drives the window through QuickHarness and a fake backend: a test changes the ClientState with
// update(), clicks items by object name, then checks both the properties on screen and what the
// backend recorded in calls and savedRules. Both fixtures sign in with an active account; one then
// opens the Settings tab, the other stays on the tab shown first. Rules and modes set through the
// state stand for what the backend reports, while clicks stand for the user, so the recorded calls
// come from the interface. The settle() waits are part of each sequence, because sheets, lists,
// messages and held answers need time before the next check.
CustomRule rule(const char* id, const char* value, bool enabled = true,
                CustomRuleAction action = CustomRuleAction::proxy) {
  return CustomRule(QString::fromLatin1(id), CustomRuleType::domainSuffix,
                    QString::fromLatin1(value), action, enabled);
}

// googletest builds a new fixture object for each test, so the harness member starts fresh and
// neither recorded calls nor an open sheet carry over from one test to the next.
class SettingsTabTest : public testing::Test {
 protected:
  // A failed ASSERT in here makes googletest skip the test body, so a window that did not load is
  // reported once and not as a row of missing items.
  void SetUp() override {
    ASSERT_TRUE(ui.loaded());
    ui.backend.update([](ClientState& s) {
      s.session = signedInSession();
      s.account = accountIn(u"active"_s);
    });
    ASSERT_TRUE(ui.click(u"navSettings"_s));
  }
  // Writes the rules straight into the state, which is not a save: a test can call this and still
  // expect calls to be empty afterwards.
  void setRules(QList<CustomRule> rules) {
    ui.backend.update([&](ClientState& s) { s.customRules = std::move(rules); });
  }
  // Opens the editor with a click and waits for its sheet.
  bool openEditor(const QString& button) {
    // The result is false both when the button cannot be clicked and when the sheet is not visible
    // after the wait, so callers wrap it in ASSERT_TRUE and stop before touching the editor's
    // fields.
    if (!ui.click(button)) return false;
    ui.settle(200);
    return ui.visible(u"ruleEditorSheet"_s);
  }
  // Takes the type's stored value, not its label: "ip_cidr" clicks the item ruleTypeBox_ip_cidr.
  // The ASSERTs leave only this helper, so after a failed choice the calling test still runs on.
  void chooseType(const QString& type) {
    ASSERT_TRUE(ui.click(u"ruleTypeBox"_s));
    // The option can be clicked once the list has opened; the second wait lets the list close
    // again so that it is not in the way of the caller's next click.
    ui.settle(150);

    ASSERT_TRUE(ui.click(u"ruleTypeBox_"_s + type));
    ui.settle(150);
  }
  // A missing field gives an empty string, so the caller's comparison fails with a readable
  // message where a null pointer would crash the whole test program.
  QString fieldLabel() {
    QObject* field = ui.find(u"ruleValueField"_s);
    return field ? field->property("label").toString() : QString();
  }
  QString fieldHint() {
    QObject* field = ui.find(u"ruleValueField"_s);
    return field ? field->property("hint").toString() : QString();
  }
  QuickHarness ui;
};

TEST_F(SettingsTabTest, VersionServiceAndCoreLines) {
  EXPECT_EQ(ui.text(u"settingsSectionTrailing"_s), u"2.68.1"_s);
  EXPECT_EQ(ui.text(u"versionTileSubtitle"_s), u"Nimbo Client 2.68.1"_s);
  EXPECT_EQ(ui.text(u"serviceTileSubtitle"_s), u"已使用内置服务地址"_s);
  EXPECT_EQ(ui.text(u"proxyCoreTileSubtitle"_s), u"桌面端使用 sing-box 本地代理进程"_s);
  // The Settings tab stays open while the session's locale changes, so the two checks below show
  // that texts already on screen follow the new language.
  ui.backend.update([](ClientState& s) { s.session = signedInSession(AppLocale::en); });
  EXPECT_EQ(ui.text(u"serviceTileSubtitle"_s), u"Using the built-in service endpoint"_s);
  EXPECT_EQ(ui.text(u"proxyCoreTileSubtitle"_s),
            u"The desktop client runs sing-box as a local proxy process"_s);
}

TEST_F(SettingsTabTest, FullLanguageChoiceInSettingsCompactOnLogin) {
  QObject* zh = ui.find(u"settingsLanguageToggle_zh-CN"_s);
  QObject* en = ui.find(u"settingsLanguageToggle_en-US"_s);
  ASSERT_TRUE(zh && en);
  EXPECT_EQ(QuickHarness::findIn(zh, u"segmentLabel"_s)->property("text").toString(), u"中文"_s);
  EXPECT_EQ(QuickHarness::findIn(en, u"segmentLabel"_s)->property("text").toString(), u"English"_s);
  // Choosing the current one sends nothing; exactly one stays chosen.
  ASSERT_TRUE(ui.click(u"settingsLanguageToggle_zh-CN"_s));
  EXPECT_TRUE(ui.backend.calls.isEmpty());
  ASSERT_TRUE(ui.click(u"settingsLanguageToggle_en-US"_s));
  // A recorded call is a list with the method's name first and its arguments after it. Comparing
  // the whole list also shows that the earlier click on the current language added nothing.
  EXPECT_EQ(ui.backend.calls, (QList<QStringList>{{u"selectLocale"_s, u"en-US"_s}}));
  EXPECT_TRUE(ui.find(u"settingsLanguageToggle_en-US"_s)->property("selected").toBool());
  EXPECT_FALSE(ui.find(u"settingsLanguageToggle_zh-CN"_s)->property("selected").toBool());

  // Signing out brings up the login page, whose toggle has its own name prefix. The items are
  // looked up anew, and zh and en, which belong to the signed-in view, are not used from here on.
  ui.backend.update([](ClientState& s) { s.session = signedOutSession(); });
  QObject* compactEn = ui.item(u"languageToggle_en-US"_s);
  QObject* compactZh = ui.item(u"languageToggle_zh-CN"_s);
  ASSERT_TRUE(compactEn && compactZh);
  EXPECT_EQ(QuickHarness::findIn(compactZh, u"segmentLabel"_s)->property("text").toString(),
            u"中文"_s);
  EXPECT_EQ(QuickHarness::findIn(compactEn, u"segmentLabel"_s)->property("text").toString(),
            u"EN"_s);
}

TEST_F(SettingsTabTest, RuleSummaryAndRows) {
  EXPECT_EQ(ui.text(u"ruleSummary"_s), u"暂无规则"_s);
  // One rule for each action, with b switched off. Rule c leaves out the last argument and counts
  // as enabled, so a and c give the "2 / 3" of the summary.
  setRules({rule("a", "openai.com"), rule("b", "example.org", false, CustomRuleAction::direct),
            CustomRule(u"c"_s, CustomRuleType::ipCidr, u"10.0.0.0/8"_s, CustomRuleAction::block)});
  EXPECT_EQ(ui.text(u"ruleSummary"_s), u"2 / 3 条启用"_s);
  EXPECT_EQ(ui.text(u"ruleValue_b"_s), u"example.org"_s);
  EXPECT_EQ(ui.text(u"ruleType_c"_s), u"IP/CIDR"_s);
  EXPECT_EQ(ui.find(u"ruleAction_a"_s)->property("text").toString(), u"代理"_s);
  EXPECT_EQ(ui.find(u"ruleAction_b"_s)->property("text").toString(), u"直连"_s);
  EXPECT_EQ(ui.find(u"ruleAction_c"_s)->property("text").toString(), u"拦截"_s);
  // QColor::name() gives "#rrggbb" in lower case, so the expected text must be lower case too.
  EXPECT_EQ(ui.find(u"ruleAction_c"_s)->property("tone").value<QColor>().name(), u"#dc2626"_s);
  EXPECT_FALSE(ui.find(u"ruleSwitch_b"_s)->property("checked").toBool());
  // A disabled rule's value is greyed.
  EXPECT_NE(ui.find(u"ruleValue_b"_s)->property("color"),
            ui.find(u"ruleValue_a"_s)->property("color"));
}

TEST_F(SettingsTabTest, FlippingASwitchSavesOnlyThatFlag) {
  const QList<CustomRule> rules{rule("a", "openai.com"), rule("b", "example.org", false),
                                rule("c", "github.com")};
  setRules(rules);
  // QPointer becomes null when its object is destroyed. If the list rebuilt row c, the comparison
  // below would fail even if the new row were given the old one's address. The visibility check
  // before it rules out that both sides are null.
  const QPointer<QObject> otherRow = ui.find(u"ruleTile_c"_s);
  ASSERT_TRUE(ui.click(u"ruleSwitch_b"_s));
  EXPECT_EQ(ui.backend.savedRules,
            (QList<CustomRule>{rules[0], rules[1].copyWith(true), rules[2]}));
  // The save redraws the flipped row only: the others keep their delegates.
  EXPECT_TRUE(ui.visible(u"ruleTile_c"_s));
  EXPECT_EQ(ui.find(u"ruleTile_c"_s), otherRow.data());
  // The second flip builds on the first: b must still be on in the saved list, which holds only if
  // the saved rules came back into the state. The summary starts at 2 of 3 (a and c) and ends at 2
  // of 3 (b and c).
  ASSERT_TRUE(ui.click(u"ruleSwitch_a"_s));
  EXPECT_EQ(ui.backend.savedRules,
            (QList<CustomRule>{rules[0].copyWith(false), rules[1].copyWith(true), rules[2]}));
  EXPECT_EQ(ui.text(u"ruleSummary"_s), u"2 / 3 条启用"_s);
}

TEST_F(SettingsTabTest, DeleteSavesAtOnceWithoutQuestion) {
  setRules({rule("a", "openai.com"), rule("b", "example.org"), rule("c", "github.com")});
  ASSERT_TRUE(ui.click(u"ruleDelete_b"_s));
  EXPECT_EQ(ui.backend.savedRules,
            (QList<CustomRule>{rule("a", "openai.com"), rule("c", "github.com")}));
  // Both checks run right after the click with no wait between, so the row has to go without a
  // dialog or a further step.
  EXPECT_FALSE(ui.visible(u"promptDialog"_s));
  EXPECT_EQ(ui.find(u"ruleTile_b"_s), nullptr);
}

TEST_F(SettingsTabTest, AddingAppendsATrimmedRuleWithANewId) {
  setRules({rule("a", "openai.com")});
  ASSERT_TRUE(openEditor(u"addRuleButton"_s));
  EXPECT_EQ(ui.text(u"ruleEditorTitle"_s), u"新增规则"_s);
  // The defaults of a new rule. The test later changes the value and the action only, so the type
  // and the enabled flag of the saved rule must come from here.
  EXPECT_EQ(ui.find(u"ruleTypeBox"_s)->property("currentValue").toString(), u"domain_suffix"_s);
  EXPECT_EQ(ui.find(u"ruleActionBox"_s)->property("currentValue").toString(), u"proxy"_s);
  EXPECT_TRUE(ui.find(u"ruleEnabledSwitch"_s)->property("checked").toBool());
  EXPECT_EQ(fieldLabel(), u"域名后缀"_s);
  EXPECT_EQ(fieldHint(), u"example.com"_s);

  ui.setText(u"ruleValueField"_s, u"  .claude.ai  "_s);
  ASSERT_TRUE(ui.click(u"ruleActionBox"_s));
  ui.settle(150);
  ASSERT_TRUE(ui.click(u"ruleActionBox_direct"_s));
  ui.settle(150);
  ASSERT_TRUE(ui.click(u"ruleSaveButton"_s));
  ui.settle(250);
  EXPECT_FALSE(ui.visible(u"ruleEditorSheet"_s));
  // This has to be an ASSERT, because the lines below index the list and would read past its end
  // if the rule had not been added.
  ASSERT_EQ(ui.backend.savedRules.size(), 2);
  EXPECT_EQ(ui.backend.savedRules[0], rule("a", "openai.com"));
  const CustomRule& added = ui.backend.savedRules[1];
  EXPECT_TRUE(added.id().startsWith(u"rule_"_s)) << added.id().toStdString();
  EXPECT_NE(added.id(), u"a"_s);
  EXPECT_EQ(added.type(), CustomRuleType::domainSuffix);
  // Trimmed and nothing else: the leading dot stays.
  EXPECT_EQ(added.value(), u".claude.ai"_s);
  EXPECT_EQ(added.action(), CustomRuleAction::direct);
  EXPECT_TRUE(added.enabled());
  // The sheet and its fields are gone once it closed.
  EXPECT_EQ(ui.find(u"ruleValueFieldInput"_s), nullptr);
}

TEST_F(SettingsTabTest, EditingKeepsIdAndPlace) {
  // The edited rule sits in the middle, so a save that removed it and appended the new version
  // would give a, c, b and fail the comparison.
  const QList<CustomRule> rules{rule("a", "openai.com"), rule("b", "example.org"),
                                rule("c", "github.com")};
  setRules(rules);
  ASSERT_TRUE(openEditor(u"ruleEdit_b"_s));
  EXPECT_EQ(ui.text(u"ruleEditorTitle"_s), u"编辑规则"_s);
  EXPECT_EQ(ui.find(u"ruleValueFieldInput"_s)->property("text").toString(), u"example.org"_s);
  chooseType(u"domain"_s);
  ui.setText(u"ruleValueField"_s, u"api.example.org"_s);
  // Rule b starts enabled, so one click turns it off, which is the false in the expected rule. The
  // action box is not touched and its proxy has to survive the edit.
  ASSERT_TRUE(ui.click(u"ruleEnabledSwitch"_s));
  ASSERT_TRUE(ui.click(u"ruleSaveButton"_s));
  ui.settle(250);
  EXPECT_EQ(ui.backend.savedRules,
            (QList<CustomRule>{rules[0],
                               CustomRule(u"b"_s, CustomRuleType::domain, u"api.example.org"_s,
                                          CustomRuleAction::proxy, false),
                               rules[2]}));
}

TEST_F(SettingsTabTest, TypeChangeSwitchesLabelAndHintAndKeepsTheText) {
  ASSERT_TRUE(openEditor(u"addRuleButton"_s));
  // The text is typed while the type is still the default domain suffix, then carried through two
  // type changes. It equals the CIDR hint, so the input's own text is read separately from the
  // hint.
  ui.setText(u"ruleValueField"_s, u"8.8.8.0/24"_s);
  chooseType(u"ip_cidr"_s);
  EXPECT_EQ(fieldLabel(), u"IP/CIDR"_s);
  EXPECT_EQ(fieldHint(), u"8.8.8.0/24"_s);
  EXPECT_EQ(ui.find(u"ruleValueFieldInput"_s)->property("text").toString(), u"8.8.8.0/24"_s);
  chooseType(u"domain"_s);
  EXPECT_EQ(fieldLabel(), u"完整域名"_s);
  EXPECT_EQ(fieldHint(), u"api.example.com"_s);
}

TEST_F(SettingsTabTest, InvalidValuesAreRefusedAndNothingIsSaved) {
  ASSERT_TRUE(openEditor(u"addRuleButton"_s));
  const QList<std::tuple<QString, QString, QString>> cases{
      {u"domain_suffix"_s, u"open ai.com"_s, u"不能包含空格"_s},
      {u"ip_cidr"_s, u"10.0.0.0"_s, u"请输入 CIDR，例如 8.8.8.0/24"_s},
      {u"domain"_s, u"   "_s, u"请输入规则内容"_s}};
  // All cases share one sheet, since a refused save leaves it open. Each round must therefore
  // replace the type, the text and the error of the round before.
  for (const auto& [type, text, error] : cases) {
    chooseType(type);
    ui.setText(u"ruleValueField"_s, text);
    ASSERT_TRUE(ui.click(u"ruleSaveButton"_s));
    ui.settle(100);
    EXPECT_TRUE(ui.visible(u"ruleEditorSheet"_s));
    EXPECT_EQ(ui.text(u"ruleValueFieldError"_s), error) << text.toStdString();
  }
  EXPECT_TRUE(ui.backend.calls.isEmpty());

  ASSERT_TRUE(ui.click(u"ruleCancelButton"_s));
  ui.settle(250);
  EXPECT_FALSE(ui.visible(u"ruleEditorSheet"_s));
  EXPECT_TRUE(ui.backend.calls.isEmpty());
}

TEST_F(SettingsTabTest, DismissingTheSheetChangesNothing) {
  setRules({rule("a", "openai.com")});
  ASSERT_TRUE(openEditor(u"ruleEdit_a"_s));
  ui.setText(u"ruleValueField"_s, u"changed.example"_s);
  // The key goes to the window and not to a named item, so this also covers Escape while the value
  // field has just been edited.
  QTest::keyClick(ui.window(), Qt::Key_Escape);
  ui.settle(250);
  EXPECT_FALSE(ui.visible(u"ruleEditorSheet"_s));
  EXPECT_TRUE(ui.backend.calls.isEmpty());
  // A new sheet starts from the rule again.
  ASSERT_TRUE(openEditor(u"ruleEdit_a"_s));
  EXPECT_EQ(ui.find(u"ruleValueFieldInput"_s)->property("text").toString(), u"openai.com"_s);
}

// Clicks no navigation item, since the connection sections are on the tab that a signed-in user
// sees first. The mode starts as local proxy, which the first test checks.
class ConnectSectionsTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui.loaded());
    ui.backend.update([](ClientState& s) {
      s.session = signedInSession();
      s.account = accountIn(u"active"_s);
    });
  }
  // Changes the mode in the state, so no selectConnectionMode call is recorded and tests can
  // compare the full list of call names. It dereferences the session and so needs the one that
  // SetUp stores.
  void setMode(ConnectionMode mode) {
    ui.backend.update(
        [mode](ClientState& s) { s.session = s.session->copyWith({.connectionMode = mode}); });
  }
  // Counts every status query since the calls were last cleared, whichever card or button caused
  // it.
  int statusQueries() const {
    return static_cast<int>(ui.backend.callNames().count(u"tunnelPluginStatus"_s));
  }
  QuickHarness ui;
};

TEST_F(ConnectSectionsTest, ConnectionModeChoice) {
  QObject* local = ui.item(u"connectionModeChoice_local_proxy"_s);
  ASSERT_NE(local, nullptr);
  EXPECT_TRUE(local->property("selected").toBool());
  EXPECT_EQ(QuickHarness::findIn(local, u"segmentLabel"_s)->property("text").toString(),
            u"本地代理"_s);
  EXPECT_EQ(
      QuickHarness::findIn(ui.find(u"connectionModeChoice_native_tunnel"_s), u"segmentLabel"_s)
          ->property("text")
          .toString(),
      u"TUN"_s);
  // Usable also while connecting.
  ui.backend.update([](ClientState& s) { s.connection = ConnectionStateView::connectingView(); });
  EXPECT_TRUE(ui.enabled(u"connectionModeChoice"_s));
  ASSERT_TRUE(ui.click(u"connectionModeChoice_native_tunnel"_s));
  // The choice is sent as the stored value "native_tunnel", although the segment is labelled
  // "TUN".
  EXPECT_EQ(ui.backend.calls,
            (QList<QStringList>{{u"selectConnectionMode"_s, u"native_tunnel"_s}}));
}

TEST_F(ConnectSectionsTest, CardIsMadeForTunModeAndQueriesEachTime) {
  EXPECT_EQ(ui.find(u"tunnelCard"_s), nullptr);
  EXPECT_EQ(statusQueries(), 0);
  setMode(ConnectionMode::nativeTunnel);
  ASSERT_NE(ui.item(u"tunnelCard"_s), nullptr);
  ui.settle();
  // Making the card sends one query by itself, with no click on refresh.
  EXPECT_EQ(statusQueries(), 1);
  EXPECT_EQ(ui.text(u"tunnelStatusText"_s), u"未安装"_s);
  EXPECT_EQ(ui.text(u"tunnelInstallButton"_s), u"安装插件"_s);

  setMode(ConnectionMode::localProxy);
  EXPECT_EQ(ui.find(u"tunnelCard"_s), nullptr);
  // Set while there is no card, so the new status can reach the screen only through the query of
  // the next card. The count of 2 below is one query for each of the two cards.
  ui.backend.pluginStatus = TunnelServiceStatus{true, true, true, true, {}};
  setMode(ConnectionMode::nativeTunnel);
  ui.settle();
  EXPECT_EQ(statusQueries(), 2);
  EXPECT_EQ(ui.text(u"tunnelStatusText"_s), u"运行中"_s);
  EXPECT_EQ(ui.text(u"tunnelInstallButton"_s), u"修复 / 重装插件"_s);
  EXPECT_EQ(ui.find(u"tunnelInstallButton"_s)->property("iconName").toString(), u"build"_s);
}

TEST_F(ConnectSectionsTest, BusyCardIgnoresItsButtonsAndShowsTheSpinner) {
  // Must come before setMode, because the card sends its first query as soon as it is made; held
  // from the start, that query keeps the card busy.
  ui.backend.holdTunnelPlugin = true;
  setMode(ConnectionMode::nativeTunnel);
  ASSERT_NE(ui.item(u"tunnelCard"_s), nullptr);
  ui.settle();
  EXPECT_EQ(ui.text(u"tunnelStatusText"_s), u"检测中…"_s);
  EXPECT_FALSE(ui.enabled(u"tunnelInstallButton"_s));
  EXPECT_FALSE(ui.enabled(u"tunnelRefreshButton"_s));
  EXPECT_TRUE(ui.visible(u"tunnelInstallButtonSpinner"_s));
  // Even a direct call does nothing while the first query runs.
  QObject* state = ui.find(u"tunnelPluginState"_s);
  ASSERT_NE(state, nullptr);
  // The buttons are disabled, so clicks could not tell whether the state object refuses by itself.
  // Calling its methods directly tests that guard.
  QMetaObject::invokeMethod(state, "install");
  QMetaObject::invokeMethod(state, "refresh");
  ui.backend.holdTunnelPlugin = false;
  ui.settle(60);
  // One name in the list shows that the install and the refresh were dropped, not queued to run
  // once the held query was answered.
  EXPECT_EQ(ui.backend.callNames(), QStringList{u"tunnelPluginStatus"_s});
  EXPECT_TRUE(ui.enabled(u"tunnelInstallButton"_s));
  EXPECT_FALSE(ui.visible(u"tunnelInstallButtonSpinner"_s));
}

TEST_F(ConnectSectionsTest, InstallShowsTheFreshStatusThenTheSnack) {
  setMode(ConnectionMode::nativeTunnel);
  ASSERT_NE(ui.item(u"tunnelCard"_s), nullptr);
  ui.settle();
  // Changed after the first query was answered, so the card still shows the old status. The
  // running text below must come from the query that follows the installation, the third call in
  // the list.
  ui.backend.pluginStatus = TunnelServiceStatus{true, true, true, true, {}};
  ASSERT_TRUE(ui.click(u"tunnelInstallButton"_s));
  ui.settle(60);
  EXPECT_EQ(ui.backend.callNames(), (QStringList{u"tunnelPluginStatus"_s, u"installTunnelPlugin"_s,
                                                 u"tunnelPluginStatus"_s}));
  EXPECT_EQ(ui.text(u"tunnelStatusText"_s), u"运行中"_s);
  EXPECT_TRUE(ui.visible(u"snackbar"_s));
  EXPECT_EQ(ui.text(u"snackbarText"_s), u"TUN 服务插件已安装并启动。"_s);
  EXPECT_TRUE(ui.enabled(u"tunnelInstallButton"_s));
}

TEST_F(ConnectSectionsTest, FailuresLeaveTheCardUsable) {
  // One failing installation: what the fake answers to the status query and to the installation,
  // then the status line and the message expected on screen. An empty optional makes that call
  // throw.
  struct Case {
    std::optional<TunnelServiceStatus> status;
    std::optional<TunnelServiceInstallResult> install;
    QString statusText;
    QString snack;
  };
  // The second flag decides between installed and not installed: {true, true, false, false} is
  // shown as installed but not running, {true, false, false, false} as not installed. A result
  // without a text, as in the second case, falls back to the general failure message.
  const QList<Case> cases{
      // The runner answered with an error: its text is the snack.
      {TunnelServiceStatus{true, true, false, false, {}},
       TunnelServiceInstallResult{false, u"Administrator permission was declined."_s},
       u"已安装 · 未运行"_s, u"Administrator permission was declined."_s},
      {TunnelServiceStatus{true, false, false, false, {}}, TunnelServiceInstallResult{false, {}},
       u"未安装"_s, u"安装失败,请重试或以管理员身份运行。"_s},
      // Both calls throw (no channel, a broken channel): the card still ends its busy state.
      {std::nullopt, std::nullopt, u"未安装"_s, u"安装失败,请重试或以管理员身份运行。"_s}};
  // Each round switches to TUN mode and back to local proxy at its end. That makes a new card
  // every time, whose first query reads the status of this case.
  for (const Case& c : cases) {
    ui.backend.pluginStatus = c.status;
    ui.backend.installResult = c.install;
    setMode(ConnectionMode::nativeTunnel);
    ASSERT_NE(ui.item(u"tunnelCard"_s), nullptr);
    ui.settle();
    EXPECT_EQ(ui.text(u"tunnelStatusText"_s), c.statusText);
    // The last case's snack message must not cover the button.
    if (QObject* snack = ui.find(u"snackbar"_s)) QMetaObject::invokeMethod(snack, "close");
    ui.settle(300);
    // Drops the query the new card made, so the list below holds just the installation and the
    // status query after it, which is sent even though the installation failed.
    ui.backend.calls.clear();
    ASSERT_TRUE(ui.click(u"tunnelInstallButton"_s));
    ui.settle(60);
    EXPECT_EQ(ui.backend.callNames(),
              (QStringList{u"installTunnelPlugin"_s, u"tunnelPluginStatus"_s}));
    EXPECT_EQ(ui.text(u"snackbarText"_s), c.snack);
    EXPECT_TRUE(ui.enabled(u"tunnelInstallButton"_s));
    EXPECT_TRUE(ui.enabled(u"tunnelRefreshButton"_s));
    // An enabled button alone would not show that refreshing works again, so it is clicked and
    // must come back to enabled, also in the case where the status query throws.
    ASSERT_TRUE(ui.click(u"tunnelRefreshButton"_s));
    ui.settle(60);
    EXPECT_TRUE(ui.enabled(u"tunnelRefreshButton"_s));
    setMode(ConnectionMode::localProxy);
  }
}

// An installer's error can run to several lines: it stays until it is closed, is shown whole and
// can be copied. A confirmation still goes by itself.
TEST_F(ConnectSectionsTest, AnInstallationErrorStaysWholeUntilClosed) {
  // Long and with line breaks on purpose, so that a message cut to one line or shortened at its
  // end would show in the text or in the truncated property.
  const QString error =
      u"The tunnel service could not be installed: the service manager answered 1072 (the "
      "service has been marked for deletion). Close every window that shows services, then "
      "try again.\nsc.exe create NimboTunnel returned 1072.\nInstaller log: C:\\Program "
      "Files\\Nimbo Client\\logs\\install.log"_s;
  ui.backend.pluginStatus = TunnelServiceStatus{true, false, false, false, {}};
  ui.backend.installResult = TunnelServiceInstallResult{false, error};
  setMode(ConnectionMode::nativeTunnel);
  ASSERT_NE(ui.item(u"tunnelCard"_s), nullptr);
  ui.settle();
  ASSERT_TRUE(ui.click(u"tunnelInstallButton"_s));
  // The same wait as after the copy confirmation further down. There the message is gone
  // afterwards, here it must still be showing, so the two checks together tell the lasting message
  // from the passing one.
  ui.settle(3500);
  EXPECT_TRUE(ui.visible(u"snackbar"_s));
  EXPECT_EQ(ui.text(u"snackbarText"_s), error);
  EXPECT_FALSE(ui.item(u"snackbarText"_s)->property("truncated").toBool());
  ASSERT_TRUE(ui.click(u"snackbarCopy"_s));
  EXPECT_EQ(ui.clipboard.copied, QStringList{error});
  // The copy is confirmed in the same place, and that confirmation goes by itself.
  EXPECT_EQ(ui.text(u"snackbarText"_s), u"已复制"_s);
  EXPECT_FALSE(ui.visible(u"snackbarClose"_s));
  ui.settle(3500);
  EXPECT_FALSE(ui.visible(u"snackbar"_s));

  // The fake still answers with the same error, so a second installation brings the message back,
  // this time to be closed with its button.
  ASSERT_TRUE(ui.click(u"tunnelInstallButton"_s));
  ui.settle(60);
  EXPECT_TRUE(ui.visible(u"snackbar"_s));
  ASSERT_TRUE(ui.click(u"snackbarClose"_s));
  ui.settle(300);
  EXPECT_FALSE(ui.visible(u"snackbar"_s));
}

TEST_F(ConnectSectionsTest, AnswersForADiscardedCardAreDropped) {
  // Holds the first query so that its answer is still outstanding when the card goes away.
  ui.backend.holdTunnelPlugin = true;
  setMode(ConnectionMode::nativeTunnel);
  ASSERT_NE(ui.item(u"tunnelCard"_s), nullptr);
  ui.settle();
  setMode(ConnectionMode::localProxy);
  // Lets the removal of the card finish before the answer is released; otherwise the answer could
  // still find the old card.
  ui.settle();
  EXPECT_EQ(ui.find(u"tunnelCard"_s), nullptr);
  ui.backend.holdTunnelPlugin = false;
  // The late answer arrives here with no card to receive it. It must neither bring the card back
  // nor raise a message on a screen that no longer shows the tunnel service.
  ui.settle(60);
  EXPECT_EQ(ui.find(u"tunnelCard"_s), nullptr);
  EXPECT_FALSE(ui.visible(u"snackbar"_s));
}

}  // namespace
}  // namespace nimbo::test
