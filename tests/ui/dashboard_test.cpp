// The dashboard over a fake backend: the frame (refresh, tabs, badge), the Connect tab's cards
// and the controller's questions as dialogs.
#include <gtest/gtest.h>

#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QTest>

#include "quick_harness.h"
#include "support/task_runner.h"
#include "text/app_text.h"
#include "ui/current_prompt.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Fixture for the whole window. Tests change the client state through ui.backend.update, find
// items by their object name, and check either what these show or which calls a click left in
// ui.backend.calls. That list is mostly compared as a whole, so an extra call fails a test just as
// a missing one does.
class DashboardTest : public testing::Test {
 protected:
  // A failed ASSERT here keeps gtest from running the test body, so no test goes on with a window
  // that did not load. The tests count on this start: signed in, with an active account, and the
  // dashboard on screen.
  void SetUp() override {
    ASSERT_TRUE(ui.loaded());
    ui.backend.update([](ClientState& s) {
      s.session = signedInSession();
      s.account = accountIn(u"active"_s);
    });
    ASSERT_TRUE(ui.visible(u"dashboardScreen"_s));
  }
  // Nodes, mode and selection change in one update, so the window is not shown a new list with the
  // old mode. A session must exist already, which SetUp takes care of. The lambda refers to the
  // parameters and moves the nodes out, so it has to run once, before this method returns. Leaving
  // out the mode puts the session back to smart.
  void setNodes(QList<ProxyNode> nodes, NodeSelectionMode mode = NodeSelectionMode::smart,
                std::optional<QString> selected = {}) {
    ui.backend.update([&](ClientState& s) {
      s.nodes = std::move(nodes);
      s.session = s.session->copyWith({.selectedNodeTag = selected, .nodeSelectionMode = mode});
    });
  }
  // gtest makes a new fixture for each test, so recorded calls, folded lists and the chosen
  // language do not carry over to the next one.
  QuickHarness ui;
};

TEST_F(DashboardTest, BadgeShowsOnlyAPositiveCount) {
  ui.backend.update([](ClientState& s) { s.unreadCount = 0; });
  EXPECT_FALSE(ui.visible(u"unreadBadge"_s));
  ui.backend.update([](ClientState& s) { s.unreadCount = 12; });
  EXPECT_TRUE(ui.visible(u"unreadBadge"_s));
  EXPECT_EQ(ui.find(u"unreadBadge"_s)->property("count").toString(), u"12"_s);
}

// The cases run one after another in the same window, so the banner must also appear on the change
// from active to expired and not only when the window is first built.
TEST_F(DashboardTest, BillingBannerFollowsTheAccountState) {
  const QList<std::pair<std::optional<QString>, bool>> cases{{std::nullopt, false},
                                                             {u"active"_s, false},
                                                             {u"expired"_s, true},
                                                             {u"traffic_exceeded"_s, true},
                                                             {u"no_subscription"_s, true}};
  for (const auto& [state, shown] : cases) {
    ui.backend.update([&](ClientState& s) {
      s.account = state ? std::optional(accountIn(*state)) : std::nullopt;
    });
    EXPECT_EQ(ui.visible(u"billingBanner"_s), shown) << state.value_or(u"none"_s).toStdString();
    if (shown) {
      EXPECT_EQ(ui.text(u"billingBannerTitle"_s), AppText().billingAlertTitle(*state));
    }
  }
  // This click needs the banner on screen, which the last case leaves there. If the list ended
  // with active, there would be no button to click.
  ASSERT_TRUE(ui.click(u"billingOpenPlansButton"_s));
  EXPECT_EQ(ui.backend.calls, (QList<QStringList>{{u"openBillingCenter"_s, u"plans"_s}}));
}

// The card is checked as absent first, so its later presence can only come from the change of
// mode.
TEST_F(DashboardTest, TunnelCardOnlyInTunnelMode) {
  EXPECT_FALSE(ui.visible(u"tunnelCard"_s));
  ui.backend.update([](ClientState& s) {
    s.session = s.session->copyWith({.connectionMode = ConnectionMode::nativeTunnel});
  });
  EXPECT_TRUE(ui.visible(u"tunnelCard"_s));
  EXPECT_EQ(ui.text(u"connectionMetricValue"_s), u"TUN"_s);
}

// One connection followed from start to end: ready, clicked, connecting, connected, disconnected.
// Each step builds on the state left by the one before, so the steps cannot be reordered.
TEST_F(DashboardTest, SwitchAndStripFollowTheConnection) {
  // The item is looked up once and read after every update, so the test relies on the switch
  // staying the same item while its state changes.
  QQuickItem* toggle = ui.item(u"connectionSwitch"_s);
  ASSERT_NE(toggle, nullptr);
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_FALSE(toggle->property("checked").toBool());
  EXPECT_EQ(ui.text(u"statusStripText"_s), u"通道待开启"_s);

  ASSERT_TRUE(ui.click(toggle));
  EXPECT_EQ(ui.backend.callNames(), QStringList{u"toggleConnection"_s});
  // The switch shows the controller's state, not the click.
  EXPECT_FALSE(toggle->property("checked").toBool());

  ui.backend.update([](ClientState& s) { s.connection = ConnectionStateView::connectingView(); });
  EXPECT_TRUE(toggle->property("checked").toBool());
  EXPECT_FALSE(toggle->isEnabled());
  EXPECT_FALSE(ui.enabled(u"routingChoice"_s));
  EXPECT_EQ(ui.text(u"statusStripText"_s), u"正在建立连接"_s);
  EXPECT_EQ(ui.text(u"connectionHeadline"_s), u"连接中"_s);

  // The account lapses in the same update that brings the connection up. The switch must stay
  // enabled, or the user could not disconnect.
  ui.backend.update([](ClientState& s) {
    s.connection = ConnectionStateView::connectedView(u"hk-1"_s, 3, {});
    s.account = accountIn(u"expired"_s);
  });
  EXPECT_TRUE(toggle->property("checked").toBool());
  EXPECT_TRUE(toggle->isEnabled());
  EXPECT_EQ(ui.text(u"statusStripText"_s), u"通道运行中"_s);
  EXPECT_EQ(ui.item(u"statusLock"_s)->property("name").toString(), u"lock"_s);

  // Only the connection changes here and the account is still expired from the step above. The
  // same switch is now disabled, because a lapsed account cannot start a new connection.
  ui.backend.update([](ClientState& s) { s.connection = ConnectionStateView::disconnectedView(); });
  EXPECT_FALSE(toggle->isEnabled());
  EXPECT_EQ(ui.text(u"statusStripText"_s), u"账号状态不可用"_s);
}

// The session starts in rule mode, so clicking rule changes nothing and must send nothing. The
// click on global then has to be the only call in the list.
TEST_F(DashboardTest, RoutingChoiceSendsOnlyAChange) {
  ASSERT_TRUE(ui.click(u"routingChoice_rule"_s));
  EXPECT_TRUE(ui.backend.calls.isEmpty());
  ASSERT_TRUE(ui.click(u"routingChoice_global"_s));
  EXPECT_EQ(ui.backend.calls, (QList<QStringList>{{u"selectRoutingMode"_s, u"global"_s}}));
}

TEST_F(DashboardTest, SmartLineTextWithoutSelection) {
  EXPECT_EQ(ui.text(u"connectionLine"_s), u"智能线路 · 未选择"_s);
  EXPECT_EQ(ui.text(u"lineMetricValue"_s), u"智能线路 · 未选择"_s);
}

// No nodes have been set since SetUp. The smart tile is hidden too, not just the manual list,
// since there is nothing it could select from.
TEST_F(DashboardTest, EmptyNodeListShowsOnlyTheHint) {
  EXPECT_EQ(ui.text(u"nodesSectionTrailing"_s), u"待拉取"_s);
  EXPECT_TRUE(ui.visible(u"nodeEmpty"_s));
  EXPECT_FALSE(ui.visible(u"smartNodeTile"_s));
  EXPECT_FALSE(ui.visible(u"manualToggle"_s));
}

// In smart mode the list starts folded and opens only by a click. After the user has folded it
// again, a later state change must not open it.
TEST_F(DashboardTest, ManualListInSmartModeKeepsTheUsersChoice) {
  setNodes({measuredNode(u"hk-1"_s, 40), measuredNode(u"jp-2"_s, 60)});
  EXPECT_EQ(ui.text(u"nodesSectionTrailing"_s), u"2 个节点"_s);
  EXPECT_FALSE(ui.visible(u"manualNodeList"_s));
  EXPECT_EQ(ui.text(u"manualToggle"_s), u"高级手动选择 · 2 个节点"_s);
  ASSERT_TRUE(ui.click(u"manualToggle"_s));
  EXPECT_TRUE(ui.visible(u"manualNodeList"_s));
  EXPECT_EQ(ui.text(u"manualToggle"_s), u"收起手动节点"_s);
  ASSERT_TRUE(ui.click(u"manualToggle"_s));
  // The unread count has nothing to do with nodes. It only serves to send another state change
  // through the window.
  ui.backend.update([](ClientState& s) { s.unreadCount = 1; });
  EXPECT_FALSE(ui.visible(u"manualNodeList"_s));
}

// In manual mode the list starts open, and folding it lasts only until the next state change. This
// is the opposite of smart mode, where the same kind of update leaves it folded.
TEST_F(DashboardTest, ManualListInManualModeOpensAgainWithTheNextChange) {
  setNodes({measuredNode(u"hk-1"_s, 40), measuredNode(u"jp-2"_s, 60)}, NodeSelectionMode::manual,
           u"jp-2"_s);
  EXPECT_TRUE(ui.visible(u"manualNodeList"_s));
  ASSERT_TRUE(ui.click(u"manualToggle"_s));
  EXPECT_FALSE(ui.visible(u"manualNodeList"_s));
  ui.backend.update([](ClientState& s) { s.unreadCount = 2; });
  EXPECT_TRUE(ui.visible(u"manualNodeList"_s));

  // The node row can be clicked because the update above opened the list again. The comparison
  // below also shows that folding the list sent no call to the backend.
  ASSERT_TRUE(ui.click(u"nodeTile_hk-1"_s));
  ASSERT_TRUE(ui.click(u"smartNodeTile"_s));
  EXPECT_EQ(ui.backend.calls,
            (QList<QStringList>{{u"selectNode"_s, u"hk-1"_s}, {u"selectSmartNode"_s}}));
}

// Connecting disables the switch and the routing choice but not the node rows: a click must still
// reach the backend as selectNode.
TEST_F(DashboardTest, NodeRowsStayUsableWhileConnecting) {
  setNodes({measuredNode(u"hk-1"_s, 40)}, NodeSelectionMode::manual);
  ui.backend.update([](ClientState& s) { s.connection = ConnectionStateView::connectingView(); });
  EXPECT_TRUE(ui.enabled(u"nodeTile_hk-1"_s));
  ASSERT_TRUE(ui.click(u"nodeTile_hk-1"_s));
  EXPECT_EQ(ui.backend.callNames(), QStringList{u"selectNode"_s});
}

TEST_F(DashboardTest, NodeSubtitlesSpeakTheChosenLanguage) {
  setNodes({measuredNode(u"tokyo-1"_s, 40), measuredNode(u"seoul-2"_s, 60)},
           NodeSelectionMode::manual);
  for (const AppLocale locale : {AppLocale::en, AppLocale::zh}) {
    // The dashboard starts in Chinese, so going to English first and then back makes both passes a
    // real change of language on tiles that already exist.
    ui.backend.update([&](ClientState& s) { s.session = s.session->copyWith({.locale = locale}); });
    for (const char* tag : {"tokyo-1", "seoul-2"}) {
      // The tile is looked up again in each pass and not kept from the one before, so the test
      // holds even if an update builds the rows anew.
      QObject* tile = ui.item(u"nodeTile_"_s + QString::fromLatin1(tag));
      ASSERT_NE(tile, nullptr);
      const QString subtitle =
          QuickHarness::findIn(tile, u"tileSubtitle"_s)->property("text").toString();
      EXPECT_TRUE(subtitle.endsWith(u" · "_s + AppText(locale).availableNode()))
          << value(locale).toStdString() << " " << subtitle.toStdString();
    }
  }
}

// The tag is 20 characters repeated 12 times, 240 in all, and stands both in the connection line
// and in a node tile. Each must be cut inside its own container, and the long notice must not push
// the page apart.
TEST_F(DashboardTest, LongTagsAndMessagesElideInsideTheCard) {
  const QString longTag = QString(u"very-long-node-name-"_s).repeated(12);
  setNodes({measuredNode(longTag, 40)}, NodeSelectionMode::manual, longTag);
  ui.backend.update([&](ClientState& s) {
    s.connection =
        ConnectionStateView::connectedView(longTag, 1, QString(u"detail "_s).repeated(80));
    const QString longText = QString(u"很长的状态消息。"_s).repeated(60);
    s.notice = Notice{NoticeKind::connectionWarning, {longText}};
  });
  // Widths, positions and the truncated flag are only meaningful after layout, so the window has
  // to settle before they are measured.
  ui.settle();
  QQuickItem* panel = ui.item(u"connectionPanel"_s);
  QQuickItem* line = ui.item(u"connectionLine"_s);
  ASSERT_TRUE(panel && line);
  // The two items have different parents, so their right edges are compared in scene coordinates.
  // A plain x plus width would mix two coordinate systems.
  EXPECT_LE(line->mapToScene({line->width(), 0}).x(), panel->mapToScene({panel->width(), 0}).x());
  EXPECT_TRUE(line->property("truncated").toBool());
  QQuickItem* tile = ui.item(u"nodeTile_"_s + longTag);
  ASSERT_NE(tile, nullptr);
  auto* title = qobject_cast<QQuickItem*>(QuickHarness::findIn(tile, u"tileTitle"_s));
  EXPECT_LE(title->mapToScene({title->width(), 0}).x(), tile->mapToScene({tile->width(), 0}).x());
  EXPECT_TRUE(title->property("truncated").toBool());
  QQuickItem* notice = ui.item(u"connectStatusNotice"_s);
  // The message is 480 characters long, so a low height shows that the notice is folded and not
  // laid out in full.
  EXPECT_LT(notice->height(), 200);
}

// A core failure puts its reason in the last lines of a long text: the notice folds it, lets the
// user open all of it and copies the whole text, never only what is on screen.
TEST_F(DashboardTest, ALongStatusMessageOpensInFullAndCopiesWhole) {
  QStringList lines;
  for (int i = 1; i <= 12; ++i) lines << u"FATAL[0000] line "_s + QString::number(i);
  // The notice is given only the twelve lines, and the text before them comes from its kind.
  // Comparing the clipboard with this whole string shows that the copy includes that opening too.
  const QString message = u"sing-box core 启动失败："_s + lines.join(u'\n');
  ui.backend.update([&](ClientState& s) {
    s.notice = Notice{NoticeKind::coreStartFailed, {lines.join(u'\n')}};
  });
  QQuickItem* text = ui.item(u"connectStatusNoticeText"_s);
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->property("truncated").toBool());
  ASSERT_TRUE(ui.visible(u"connectStatusNoticeExpand"_s));
  // The height has to be read before the click, as the check after opening compares against it.
  const qreal folded = ui.item(u"connectStatusNotice"_s)->height();

  ASSERT_TRUE(ui.click(u"connectStatusNoticeExpand"_s));
  ui.settle();
  EXPECT_FALSE(text->property("truncated").toBool()) << "the last lines are still cut";
  EXPECT_GT(ui.item(u"connectStatusNotice"_s)->height(), folded);

  ASSERT_TRUE(ui.click(u"connectStatusNoticeCopy"_s));
  EXPECT_EQ(ui.clipboard.copied, QStringList{message});

  // A short message shows whole, with no expander; a new message starts folded.
  ui.backend.update([](ClientState& s) { s.notice = Notice{NoticeKind::deviceRevoked}; });
  EXPECT_FALSE(ui.visible(u"connectStatusNoticeExpand"_s));
  EXPECT_FALSE(text->property("truncated").toBool());
}

// The notices follow the chosen language, while a text no table entry knows (a core's own words)
// is shown as it came.
TEST_F(DashboardTest, StatusMessagesFollowTheChosenLanguage) {
  // Each case holds a notice, its English text and its Chinese text. The first is translated as a
  // whole, the second puts an unknown code into a translated sentence, and the third is the same
  // in both languages because the warning's own words are the whole text.
  const QList<std::tuple<Notice, QString, QString>> cases{
      {Notice{NoticeKind::deviceRevoked}, u"Device revoked."_s, u"设备已解绑。"_s},
      {Notice{NoticeKind::requestFailed, {u"weird_code"_s}}, u"Request failed: weird_code"_s,
       u"请求失败：weird_code"_s},
      {Notice{NoticeKind::connectionWarning, {u"今晚维护"_s}}, u"今晚维护"_s, u"今晚维护"_s},
  };
  for (const auto& [made, english, chinese] : cases) {
    for (const auto& [locale, expected] :
         {std::pair{AppLocale::en, english}, std::pair{AppLocale::zh, chinese}}) {
      // Notice and language change in one update, so the text read below belongs to both new
      // values.
      ui.backend.update([&, made = made, locale = locale](ClientState& s) {
        s.notice = made;
        s.session = s.session->copyWith({.locale = locale});
      });
      EXPECT_EQ(ui.text(u"connectStatusNoticeText"_s), expected) << chinese.toStdString();
    }
  }
}

// Being busy disables the button and shows the bar, but a pull still starts a refresh. The state
// stays busy to the end, so the spinner must follow the refresh and not the busy flag.
TEST_F(DashboardTest, RefreshIsOfferedByButtonAndPullAlsoWhileBusy) {
  ASSERT_TRUE(ui.click(u"refreshButton"_s));
  EXPECT_EQ(ui.backend.callNames(), QStringList{u"bootstrapLoggedInSession"_s});

  ui.backend.update([](ClientState& s) { s.busy = true; });
  EXPECT_FALSE(ui.enabled(u"refreshButton"_s));
  EXPECT_TRUE(ui.visible(u"connectBusyBar"_s));

  // The hold has to be set before the pull, otherwise the refresh could finish before the spinner
  // is checked. Releasing it below lets the refresh end, and the window needs a moment to take
  // that in.
  ui.backend.holdRefresh = true;
  QObject* page = ui.find(u"connectTab"_s);
  ASSERT_TRUE(QMetaObject::invokeMethod(page, "startPullRefresh"));
  EXPECT_TRUE(ui.visible(u"connectPullSpinner"_s));
  EXPECT_TRUE(ui.bridge().refreshing());
  ui.backend.holdRefresh = false;
  ui.settle(60);
  EXPECT_FALSE(ui.bridge().refreshing());
  EXPECT_FALSE(ui.visible(u"connectPullSpinner"_s));
}

TEST_F(DashboardTest, TabsAreKeptAliveAndSwitchedByTheBar) {
  // The pages behind the Connect tab are made right after the dashboard's first frame.
  EXPECT_NE(ui.find(u"connectTab"_s), nullptr);
  for (const char* page : {"accountTab", "notificationsTab", "settingsTab"}) {
    // The pages are built later from the event loop, so the test waits with the loop running. It
    // looks for the item and not for its visibility, because these tabs exist while hidden.
    EXPECT_TRUE(QTest::qWaitFor([&] { return ui.find(QString::fromLatin1(page)) != nullptr; }))
        << page;
  }
  ASSERT_TRUE(ui.click(u"navAccount"_s));
  EXPECT_TRUE(ui.visible(u"accountTab"_s));
  EXPECT_FALSE(ui.visible(u"connectTab"_s));
  ASSERT_TRUE(ui.click(u"navSettings"_s));
  // The language is changed through the Settings page itself. The tab labels must follow at once,
  // and the last check shows that the Connect page, hidden during the change, is in English as
  // well when the user returns to it.
  ASSERT_TRUE(ui.click(u"settingsLanguageToggle_en-US"_s));
  EXPECT_EQ(ui.find(u"navConnect"_s)->property("text").toString(), u"Connect"_s);
  EXPECT_EQ(ui.find(u"navNotifications"_s)->property("text").toString(), u"Notifications"_s);
  ASSERT_TRUE(ui.click(u"navConnect"_s));
  EXPECT_EQ(ui.text(u"connectionHeadline"_s), u"Disconnected"_s);
}

TEST_F(DashboardTest, LatencyPillColours) {
  // Using the main window's engine makes Client in the snippet below the same one the dashboard
  // works with.
  QQmlComponent component(qmlEngine(ui.find(u"mainWindow"_s)));
  component.setData(
      "import Nimbo.Ui\n"
      "LatencyPill { property var figure; text: Client.latencyText(figure); "
      "tone: Client.latencyTone(figure) }",
      QUrl(u"qrc:/test/Pill.qml"_s));
  // A timeout and a slow node share the red, so only the text tells them apart. An empty QVariant
  // reaches QML as undefined and stands for a measurement still running. Colours are in lower case
  // because QColor::name returns them that way.
  const QList<std::tuple<QVariant, const char*, const char*>> cases{
      {120, "#15803d", "120 ms"}, {121, "#d97706", "121 ms"},  {220, "#d97706", "220 ms"},
      {221, "#dc2626", "221 ms"}, {-1, "#dc2626", "测试超时"}, {QVariant(), "#94a3b8", "测速中"}};
  for (const auto& [figure, colour, text] : cases) {
    std::unique_ptr<QObject> pill(component.createWithInitialProperties({{u"figure"_s, figure}}));
    ASSERT_NE(pill, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(pill->property("toneColor").value<QColor>().name(), QString::fromLatin1(colour));
    EXPECT_EQ(pill->property("text").toString(), QString::fromUtf8(text));
  }
}

// The code is trimmed and put in upper case before use, so " kr " is drawn as KR. Two letters are
// not enough for a flag: XX, like an empty code, leaves the flag's code empty and shows the globe
// instead.
TEST_F(DashboardTest, FlagBadgeNormalisesTheCode) {
  QQmlComponent component(qmlEngine(ui.find(u"mainWindow"_s)));
  component.setData("import Nimbo.Ui\nCountryFlagIcon { label: \"x\" }",
                    QUrl(u"qrc:/test/Flag.qml"_s));
  const QList<std::tuple<QString, bool, QString>> cases{{u" kr "_s, true, u"KR"_s},
                                                        {u"jp"_s, true, u"JP"_s},
                                                        {u"XX"_s, false, QString()},
                                                        {QString(), false, QString()}};
  for (const auto& [code, drawn, painted] : cases) {
    std::unique_ptr<QObject> badge(
        component.createWithInitialProperties({{u"regionCode"_s, code}}));
    ASSERT_NE(badge, nullptr) << component.errorString().toStdString();
    EXPECT_EQ(badge->property("hasFlag").toBool(), drawn) << code.toStdString();
    EXPECT_EQ(QuickHarness::findIn(badge.get(), u"countryFlag"_s)->property("code").toString(),
              painted);
    EXPECT_EQ(QuickHarness::findIn(badge.get(), u"countryGlobe"_s)->property("visible").toBool(),
              !drawn);
  }
}

TEST_F(DashboardTest, RevokeConfirmationIsAnsweredByTheDialog) {
  Prompt prompt{Prompt::Kind::revokeDevice, u"laptop"_s, false};
  // The outer optional tells whether the question has come back at all, the inner one what the
  // user said. An empty inner value is an answer too: closed without a choice.
  std::optional<std::optional<bool>> answer;
  // The coroutine starts at once and runs until it waits for the answer. It reaches its captures
  // through the lambda object, so asking and the variables it refers to must stay in scope until
  // the question is answered.
  auto asking = [&]() -> QCoro::Task<> { answer = co_await ui.prompts.ask(prompt); };
  asking();
  ui.settle(250);
  EXPECT_TRUE(ui.visible(u"promptDialog"_s));
  EXPECT_EQ(ui.text(u"promptTitle"_s), u"解绑设备"_s);
  EXPECT_EQ(ui.text(u"promptText"_s), u"确定解绑 laptop？"_s);
  EXPECT_EQ(ui.text(u"promptReject"_s), u"取消"_s);
  EXPECT_EQ(ui.text(u"promptAccept"_s), u"解绑"_s);
  // A click outside does not answer a question that needs a button.
  ui.bridge().prompt()->answer(-1);
  EXPECT_FALSE(answer.has_value());
  ASSERT_TRUE(ui.click(u"promptAccept"_s));
  ui.settle(250);
  // This must stop the test when no answer came, since the next line reads the value.
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::optional<bool>(true));
  EXPECT_FALSE(ui.visible(u"promptDialog"_s));
}

// Two identical questions are asked before either is answered, so the second waits for the first.
// The dialog must open again although its texts have not changed, which would fail if only a
// change of text opened it.
TEST_F(DashboardTest, SecondQuestionReadingLikeTheFirstStillOpensTheDialog) {
  const Prompt prompt{Prompt::Kind::revokeDevice, u"laptop"_s, false};
  QList<std::optional<bool>> answers;
  auto asking = [&]() -> QCoro::Task<> { answers.append(co_await ui.prompts.ask(prompt)); };
  asking();
  asking();
  ui.settle(250);
  ASSERT_TRUE(ui.click(u"promptAccept"_s));
  ui.settle(250);
  // One answer at this point shows that a single click on accept does not settle both questions.
  ASSERT_EQ(answers.size(), 1);
  ASSERT_TRUE(ui.visible(u"promptDialog"_s));
  ASSERT_TRUE(ui.click(u"promptReject"_s));
  ui.settle(250);
  // The order shows which question got which click: accept went to the first, reject to the
  // second.
  EXPECT_EQ(answers, (QList<std::optional<bool>>{true, false}));
  EXPECT_FALSE(ui.visible(u"promptDialog"_s));
}

// This prompt is made with true as its last value where the revoke questions have false, and it
// may be closed without a button. The waiting coroutine must still resume, or its caller would
// hang. It gets an empty answer, which is neither yes nor no.
TEST_F(DashboardTest, DismissibleBillingPromptClosesWithoutAnswer) {
  Prompt prompt{Prompt::Kind::billing, u"expired"_s, true};
  std::optional<std::optional<bool>> answer;
  auto asking = [&]() -> QCoro::Task<> { answer = co_await ui.prompts.ask(prompt); };
  asking();
  ui.settle(250);
  ASSERT_TRUE(ui.visible(u"promptDialog"_s));
  QMetaObject::invokeMethod(ui.find(u"promptDialog"_s), "close");
  ui.settle(250);
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, std::nullopt);
}

}  // namespace
}  // namespace nimbo::test
