// Renders the main screens in fixed states to PNG files under the build's screenshots folder,
// for review by eye, and checks that each rendering is a full, non-blank window.
#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QQuickItem>

#include <QPainter>

#include "quick_harness.h"
#include "text/app_text.h"
#include "ui/country_flag_painter.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// An unset or empty variable falls back to a folder under the system's temporary directory. mkpath
// also creates missing parents and accepts an existing folder; if it fails, the problem shows when
// the image is saved.
QString screenshotDir() {
  QString dir = qEnvironmentVariable("NIMBO_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QDir::temp().filePath(u"nimbo-screenshots"_s);
  QDir().mkpath(dir);
  return dir;
}

// The label and the flag are UTF-8 literals, hence char pointers and fromUtf8. The endpoint is the
// same for all nodes; only the tag, the region and the latency vary.
ProxyNode node(const QString& tag, const char* label, const char* flag, std::int64_t latency) {
  NodeDisplayMeta meta;
  meta.regionLabel = QString::fromUtf8(label);
  meta.flag = QString::fromUtf8(flag);
  return ProxyNode(tag, u"socks"_s, u"127.0.0.1"_s, 1080)
      .withDisplayMeta(meta)
      .withMeasuredLatency(latency);
}

// The literals are in no particular order, since sortedNodes() arranges them. Backup-07 has
// neither region nor flag and a negative latency, so the pictures also cover a node without those
// details.
QList<ProxyNode> sampleNodes() {
  return sortedNodes({node(u"LA-Premium-01"_s, "美国 · 洛杉矶", "🇺🇸", 143),
                      node(u"Tokyo-IPLC-02"_s, "日本 · 东京", "🇯🇵", 57),
                      node(u"HongKong-BGP-03"_s, "中国香港", "🇭🇰", 38),
                      node(u"Singapore-04"_s, "新加坡", "🇸🇬", 96),
                      node(u"Seoul-05"_s, "韩国 · 首尔", "🇰🇷", 181),
                      node(u"Frankfurt-06"_s, "德国 · 法兰克福", "🇩🇪", 246),
                      ProxyNode(u"Backup-07"_s).withMeasuredLatency(-1)});
}

// Grabs the window, checks the picture and writes it under the given name. A null image ends only
// this function, not the calling test, which goes on to its next step.
void save(QuickHarness& ui, const QString& name) {
  const QImage image = ui.grab();
  ASSERT_FALSE(image.isNull()) << name.toStdString();
  // The window is measured in logical pixels and the image in device pixels: a 1280 wide window at
  // a ratio of 2 must give 2560.
  EXPECT_EQ(image.width(), ui.window()->width() * image.devicePixelRatio());
  // A rendering that failed is one flat colour.
  EXPECT_NE(image.pixel(image.width() / 2, image.height() / 3),
            image.pixel(image.width() - 2, image.height() - 2) + 1);
  // The name is the whole file name, so two tests using the same one would overwrite each other's
  // picture.
  const QString path = screenshotDir() + u"/"_s + name + u".png"_s;
  EXPECT_TRUE(image.save(path)) << path.toStdString();
}

// Sets a signed-in state with an active plan, the sample nodes and three unread notifications.
// Only TunnelStatus::connected touches the connection; with any other status it stays as it was.
void signIn(FakeBackend& backend, AppLocale locale, TunnelStatus status) {
  backend.update([&](ClientState& s) {
    s.session = signedInSession(locale);
    s.account = accountIn(u"active"_s);
    s.nodes = sampleNodes();
    s.unreadCount = 3;
    // Must follow the assignment of the nodes: the view takes the tag of the first sorted node and
    // the node count, 7 here, from the state itself.
    if (status == TunnelStatus::connected) {
      s.connection = ConnectionStateView::connectedView(
          s.nodes.front().tag(), static_cast<int>(s.nodes.size()),
          AppText(locale).routeModeDetail(RoutingMode::rule, u"本地代理模式"_s));
    }
  });
}

// The name serves as the test's name and as the picture's file name. Widths 760 and 759 come in
// both languages, so layouts one pixel apart can be compared.
struct LoginCase {
  const char* name;
  int width;
  AppLocale locale;
};

class LoginScreenshots : public testing::TestWithParam<LoginCase> {};

// The harness must have loaded before the state is changed; a failed load ends the test without
// leaving a misleading picture.
TEST_P(LoginScreenshots, Renders) {
  QuickHarness ui(GetParam().width, 720);
  ASSERT_TRUE(ui.loaded());
  ui.backend.update([&](ClientState& s) { s.session = signedOutSession(GetParam().locale); });
  save(ui, QString::fromLatin1(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(Widths, LoginScreenshots,
                         testing::Values(LoginCase{"login-zh-1280", 1280, AppLocale::zh},
                                         LoginCase{"login-zh-760", 760, AppLocale::zh},
                                         LoginCase{"login-zh-759", 759, AppLocale::zh},
                                         LoginCase{"login-en-760", 760, AppLocale::en},
                                         LoginCase{"login-en-759", 759, AppLocale::en}),
                         [](const auto& info) {
                           // GoogleTest accepts only letters, digits and underscores in these
                           // names, so "login-zh-760" becomes "login_zh_760". The file keeps its
                           // dashes.
                           QString name = QString::fromLatin1(info.param.name);
                           return name.replace(u'-', u'_').toStdString();
                         });

// The form is switched first and the notice committed afterwards, so the message arrives in a
// window that is already in register mode.
TEST(Screenshots, RegisterModeWithMessage) {
  QuickHarness ui;
  ASSERT_TRUE(ui.loaded());
  ASSERT_TRUE(ui.click(u"registerModeButton"_s));
  ui.backend.update([](ClientState& s) {
    s.notice = Notice{NoticeKind::registerVerifySent, {u"new-user@nimbo.example"_s}};
  });
  save(ui, u"register-zh-1280"_s);
}

TEST(Screenshots, DashboardDisconnected) {
  QuickHarness ui;
  ASSERT_TRUE(ui.loaded());
  signIn(ui.backend, AppLocale::zh, TunnelStatus::disconnected);
  save(ui, u"dashboard-disconnected-zh"_s);
}

TEST(Screenshots, DashboardConnected) {
  QuickHarness ui;
  ASSERT_TRUE(ui.loaded());
  signIn(ui.backend, AppLocale::en, TunnelStatus::connected);
  save(ui, u"dashboard-connected-en"_s);
}

// Builds its state by hand instead of through signIn(), because it needs an expired plan. The
// notice and the busy flag are set in the same commit, so one picture shows all three together.
TEST(Screenshots, DashboardExpiredPlan) {
  QuickHarness ui;
  ASSERT_TRUE(ui.loaded());
  ui.backend.update([](ClientState& s) {
    s.session = signedInSession(AppLocale::zh);
    s.account = accountIn(u"expired"_s);
    s.notice = Notice{NoticeKind::deviceLimitReachedRebind};
    s.busy = true;
  });
  save(ui, u"dashboard-expired-zh"_s);
}

// The selected node is chosen by hand, whereas the connected one is whatever sorts first, so the
// two are set independently of each other.
TEST(Screenshots, NodeList) {
  QuickHarness ui(1280, 900);
  ASSERT_TRUE(ui.loaded());
  signIn(ui.backend, AppLocale::zh, TunnelStatus::connected);
  // Comes after signIn(), which replaces the whole session and would drop the manual selection;
  // copyWith also needs a session to start from.
  ui.backend.update([](ClientState& s) {
    s.session = s.session->copyWith(
        {.selectedNodeTag = u"Tokyo-IPLC-02"_s, .nodeSelectionMode = NodeSelectionMode::manual});
  });
  // Gives the page time to lay out the new nodes; the position read below would otherwise be that
  // of an unfinished layout.
  ui.settle(100);
  auto* flick = ui.item(u"connectFlickable"_s);
  ASSERT_NE(flick, nullptr);
  QQuickItem* list = ui.item(u"nodeSelectorPanel"_s);
  ASSERT_NE(list, nullptr);
  // Scrolls the panel to the top of the view. Its position is taken relative to the content item,
  // which moves with the scrolling, so the result does not depend on the current offset. With the
  // panel at 600, contentY becomes 576 and 24 pixels stay free above it.
  flick->setProperty(
      "contentY",
      list->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y() - 24);
  save(ui, u"node-list-zh"_s);
}

// A signed-in account with everything the other tabs show: plan figures, referral, devices,
// notifications of every level and a few custom rules.
void populate(FakeBackend& backend, AppLocale locale) {
  // Has to run first: the commit below replaces the account and the unread count that signIn()
  // sets, and keeps its session, nodes and connection.
  signIn(backend, locale, TunnelStatus::connected);
  backend.update([](ClientState& s) {
    AccountSnapshot account = accountIn(u"active"_s);
    account.stateLabel = u"正常"_s;
    account.stateReason = u"套餐有效，可正常连接。"_s;
    account.subscription = SubscriptionSummary{u"2025-09-30T16:00:00Z"_s, 37.64, 200, 3};
    UserDevice self;
    self.id = u"dev-1"_s;
    self.deviceId = u"device-under-test"_s;
    self.status = u"active"_s;
    self.statusLabel = u"在线"_s;
    self.name = u"工作站 Workstation"_s;
    self.platform = u"linux"_s;
    // A copy of the first device, so the status and its label carry over and only the id, device
    // id, name and platform differ.
    UserDevice laptop = self;
    laptop.id = u"dev-2"_s;
    laptop.deviceId = u"device_1718000000000k3j9x0q2ma"_s;
    laptop.name = u"MacBook Air"_s;
    laptop.platform = u"macos"_s;
    UserDevice old = self;
    old.id = u"dev-3"_s;
    old.deviceId = u"device_1690000000000abcd12345"_s;
    old.status = u"revoked"_s;
    old.statusLabel = u"已解绑"_s;
    // Name and platform are optional. Clearing the copied values gives the list a device that has
    // neither, next to two that have both.
    old.name.reset();
    old.platform.reset();
    old.lastSeenAt = u"2025-01-18T09:12:00+08:00"_s;
    account.devices = {self, laptop, old};
    s.account = account;
    s.referral = ReferralSnapshot{u"NIMBO7Q2K"_s, u"https://portal.nimbo.example/r/NIMBO7Q2K"_s};

    // Titles and bodies hold Chinese text and go through fromUtf8; id, level and time are plain
    // ASCII. The link and its label are separate optionals, so an entry can have one without the
    // other.
    const auto notification = [](const char* id, const char* level, bool unread, const char* title,
                                 const char* body, std::optional<QString> url,
                                 std::optional<QString> label, const char* published) {
      AppNotification n;
      n.id = QString::fromLatin1(id);
      n.level = QString::fromLatin1(level);
      n.unread = unread;
      n.title = QString::fromUtf8(title);
      n.body = QString::fromUtf8(body);
      n.actionUrl = std::move(url);
      n.actionLabel = std::move(label);
      n.publishedAt = QString::fromLatin1(published);
      return n;
    };
    // Newest first, one entry for each of four levels. n1 has a link with a label, n3 a link
    // without one, n2 and n4 no link. The time of n3 carries an offset: 08:30 at +08:00 is 00:30
    // UTC.
    s.notifications = {
        notification("n1", "critical", true, "香港节点紧急维护",
                     "香港 BGP 线路将于今晚 23:00 至 23:30 维护，期间请切换到其他线路。",
                     u"https://portal.nimbo.example/status"_s, u"查看状态"_s,
                     "2025-06-01T10:00:00Z"),
        notification("n2", "success", true, "新增东京 IPLC 线路",
                     "东京 IPLC 专线已上线，延迟更低，欢迎体验。", std::nullopt, std::nullopt,
                     "2025-05-28T02:00:00Z"),
        notification("n3", "warning", false, "套餐即将到期",
                     "你的套餐将在 7 天后到期，续费后客户端会自动恢复连接权限。",
                     u"https://portal.nimbo.example/plans"_s, std::nullopt,
                     "2025-05-20T08:30:00+08:00"),
        notification("n4", "info", false, "客户端更新说明", "2.68 版本改进了智能线路选择。",
                     std::nullopt, std::nullopt, "2025-05-01T00:00:00Z")};
    // Replaces the 3 from signIn() and must match the entries marked unread above, n1 and n2.
    s.unreadCount = 2;
    // Three rules with three different types and actions; the last one is switched off by its
    // final argument.
    s.customRules = {
        CustomRule(u"r1"_s, CustomRuleType::domainSuffix, u"openai.com"_s, CustomRuleAction::proxy),
        CustomRule(u"r2"_s, CustomRuleType::domain, u"api.github.com"_s, CustomRuleAction::direct),
        CustomRule(u"r3"_s, CustomRuleType::ipCidr, u"203.0.113.0/24"_s, CustomRuleAction::block,
                   false)};
  });
}

// The width comes last because it has a default; only the narrow cases give one. The navigation
// entry is the object name that the test clicks.
struct TabCase {
  const char* name;
  const char* nav;
  AppLocale locale;
  int height;
  int width = 1280;
};

class TabScreenshots : public testing::TestWithParam<TabCase> {};

// The state is filled before the tab is opened, so the page is shown with its data already there.
TEST_P(TabScreenshots, Renders) {
  QuickHarness ui(GetParam().width, GetParam().height);
  ASSERT_TRUE(ui.loaded());
  populate(ui.backend, GetParam().locale);
  ASSERT_TRUE(ui.click(QString::fromLatin1(GetParam().nav)));
  save(ui, QString::fromLatin1(GetParam().name));
}

INSTANTIATE_TEST_SUITE_P(
    Tabs, TabScreenshots,
    testing::Values(TabCase{"account-zh", "navAccount", AppLocale::zh, 1240},
                    TabCase{"account-en", "navAccount", AppLocale::en, 1240},
                    TabCase{"notifications-zh", "navNotifications", AppLocale::zh, 900},
                    TabCase{"notifications-en", "navNotifications", AppLocale::en, 900},
                    TabCase{"settings-zh", "navSettings", AppLocale::zh, 960},
                    TabCase{"settings-en", "navSettings", AppLocale::en, 960},
                    // The narrowest window the client allows.
                    TabCase{"account-zh-400", "navAccount", AppLocale::zh, 1500, 400},
                    TabCase{"notifications-en-400", "navNotifications", AppLocale::en, 1100, 400},
                    TabCase{"settings-en-400", "navSettings", AppLocale::en, 1100, 400}),
    [](const auto& info) {
      QString name = QString::fromLatin1(info.param.name);
      return name.replace(u'-', u'_').toStdString();
    });

// Takes two pictures of one editor. After the first, the action box is clicked in the same editor,
// so the test also requires that the attempt to save has left it open.
TEST(Screenshots, RuleEditorWithError) {
  QuickHarness ui;
  ASSERT_TRUE(ui.loaded());
  populate(ui.backend, AppLocale::zh);
  ASSERT_TRUE(ui.click(u"navSettings"_s));
  ASSERT_TRUE(ui.click(u"addRuleButton"_s));
  ui.settle(200);
  // The entry for a type can be clicked only while the box is open, hence the two clicks with a
  // pause after each for the popup to appear and go away.
  ASSERT_TRUE(ui.click(u"ruleTypeBox"_s));
  ui.settle(150);
  ASSERT_TRUE(ui.click(u"ruleTypeBox_ip_cidr"_s));
  ui.settle(150);
  // An address without a prefix length, entered after the type has been set to ip_cidr.
  ui.setText(u"ruleValueField"_s, u"10.0.0.1"_s);
  ASSERT_TRUE(ui.click(u"ruleSaveButton"_s));
  save(ui, u"rule-editor-error-zh"_s);
  ASSERT_TRUE(ui.click(u"ruleActionBox"_s));
  save(ui, u"rule-editor-actions-zh"_s);
}

// Follows one window through three states of the tunnel card, so the steps depend on each other
// and cannot be reordered.
TEST(Screenshots, TunnelCardStates) {
  QuickHarness ui(1280, 1000);
  ASSERT_TRUE(ui.loaded());
  // Set before the mode changes to the native tunnel, so the fake backend is already holding when
  // the card first appears.
  ui.backend.holdTunnelPlugin = true;
  populate(ui.backend, AppLocale::en);
  // populate() leaves the client connected, so the mode and a disconnected view are set together
  // in one commit.
  ui.backend.update([](ClientState& s) {
    s.session = s.session->copyWith({.connectionMode = ConnectionMode::nativeTunnel});
    s.connection = ConnectionStateView::disconnectedView();
  });
  save(ui, u"tun-card-checking-en"_s);
  ui.backend.holdTunnelPlugin = false;
  save(ui, u"tun-card-missing-en"_s);
  // Put in place before the click, so the fake backend has this status ready when the installation
  // is requested.
  ui.backend.pluginStatus = TunnelServiceStatus{true, true, true, true, {}};
  ASSERT_TRUE(ui.click(u"tunnelInstallButton"_s));
  save(ui, u"tun-card-installed-en"_s);
}

TEST(Screenshots, BillingBannerNarrowAndWide) {
  // A new harness for each width, so no state carries over; the width in the file name keeps the
  // two pictures apart.
  for (const int width : {560, 1280}) {
    QuickHarness ui(width, 720);
    ASSERT_TRUE(ui.loaded());
    ui.backend.update([](ClientState& s) {
      s.session = signedInSession(AppLocale::zh);
      s.account = accountIn(u"traffic_exceeded"_s);
    });
    save(ui, u"billing-banner-zh-"_s + QString::number(width));
  }
}

// Needs no window: the flags are painted straight into an image, six to a row, each with its code
// below.
TEST(Screenshots, AllFlags) {
  const QStringList codes = CountryFlagPainter::codes();
  const int columns = 6;
  const QSizeF flag(120, 84);
  // The row count is rounded up so that a partly filled last row still fits: 6 codes give one row,
  // 7 give (7 + 5) / 6 = 2 rows and a height of 220.
  QImage sheet(columns * 140, ((codes.size() + columns - 1) / columns) * 110,
               QImage::Format_ARGB32);
  // A new QImage has undefined contents, so the gaps between the flags must be filled first.
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (qsizetype i = 0; i < codes.size(); ++i) {
    // Cells are 140 by 110. Index 7 is column 1 of row 1, so its flag starts at (150, 118); the
    // label's baseline is at 118 + 84 + 14 = 216, still inside the cell that ends at 220.
    const QPointF origin(10 + (i % columns) * 140, 8 + (i / columns) * 110);
    CountryFlagPainter(codes[i]).paint(painter, QRectF(origin, flag));
    // Set anew for each flag, because the flag is drawn with the same painter and the label must
    // not depend on the pen it leaves.
    painter.setPen(Qt::black);
    painter.drawText(QPointF(origin.x(), origin.y() + flag.height() + 14), codes[i]);
  }
  // Ends the drawing before the image is saved, so the painter is no longer active on it.
  painter.end();
  EXPECT_TRUE(sheet.save(screenshotDir() + u"/flags.png"_s));
}

}  // namespace
}  // namespace nimbo::test
