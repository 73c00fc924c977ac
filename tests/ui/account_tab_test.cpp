// The Account and Notifications tabs and the billing banner over a fake backend: what the cards
// show for a given state, and which operations their buttons start.
#include <gtest/gtest.h>

#include <QQuickItem>
#include <QSet>

#include "quick_harness.h"
#include "text/app_text.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Drives the Qt Quick window through QuickHarness: a test writes a ClientState change into the
// fake backend, then reads items by object name, or clicks them and compares the operations the
// backend recorded. The two tab fixtures sign in and open their tab before the test body runs, so
// a test starts from a session without an account or notices. The banner tests build their own
// window, because its width is what they vary. State has to be set before an item is read, and
// geometry is measured after settle has let animation and layout finish.
class AccountTabTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test goes on to look up
    // items in a window that did not load.
    ASSERT_TRUE(ui.loaded());
    // The default session gives the Chinese texts expected below; tests of the English texts put
    // in signedInSession(AppLocale::en) instead.
    ui.backend.update([](ClientState& s) { s.session = signedInSession(); });
    ASSERT_TRUE(ui.click(u"navAccount"_s));
  }
  // Starts from a new active account on each call, so edits from an earlier call do not carry
  // over. A test that changes the state keeps the label 正常 unless it sets stateLabel too. The
  // session is left alone, and with it the language.
  void setAccount(const std::function<void(AccountSnapshot&)>& change) {
    // The lambda holds change by reference, so this relies on update running it before it returns.
    ui.backend.update([&](ClientState& s) {
      AccountSnapshot account = accountIn(u"active"_s);
      account.stateLabel = u"正常"_s;
      change(account);
      s.account = account;
    });
  }
  // The value text of a row has its own object name, the row's name plus "Value": trafficRow is
  // read from trafficRowValue.
  QString infoValue(const QString& row) { return ui.text(row + u"Value"_s); }
  // GoogleTest creates a new fixture object for each test, so recorded calls and clipboard entries
  // start empty and can be compared as whole lists.
  QuickHarness ui;
};

// The row id and the device id differ on purpose: "r1" becomes "device-r1", so a test can tell
// which of the two a title shows or a button sends. Any status other than active gets the label
// 已解绑.
UserDevice device(const QString& id, const QString& status, std::optional<QString> name,
                  std::optional<QString> platform) {
  UserDevice d;
  d.id = id;
  d.deviceId = u"device-"_s + id;
  d.status = status;
  d.statusLabel = status == u"active"_s ? u"在线"_s : u"已解绑"_s;
  d.name = std::move(name);
  d.platform = std::move(platform);
  // Set for active devices too, so a row that hides the date does so because of its status and not
  // for want of a value.
  d.lastSeenAt = u"2025-02-03T04:05:06Z"_s;
  return d;
}

// With a session but no account, the email and device id are already known, while figures fall
// back to zero and the chip reads as loading. The missing referral disables both copy buttons.
TEST_F(AccountTabTest, WithoutAccountEverythingReadsLoading) {
  EXPECT_EQ(ui.text(u"accountHeadline"_s), u"user@nimbo.example"_s);
  EXPECT_EQ(ui.text(u"accountStateChip"_s), u"读取中"_s);
  EXPECT_FALSE(ui.visible(u"accountStateReason"_s));
  EXPECT_EQ(infoValue(u"trafficRow"_s), u"0 / 0 GB"_s);
  EXPECT_EQ(infoValue(u"expiresRow"_s), u"未设置"_s);
  EXPECT_EQ(infoValue(u"deviceLimitRow"_s), u"0 台"_s);
  EXPECT_EQ(infoValue(u"deviceIdRow"_s), u"device-under-test"_s);
  EXPECT_EQ(ui.text(u"billingBoxTitle"_s), u"套餐中心"_s);
  EXPECT_EQ(ui.text(u"billingPrimaryButton"_s), u"套餐管理"_s);
  EXPECT_TRUE(ui.visible(u"devicesEmpty"_s));
  EXPECT_EQ(ui.text(u"devicesSectionTrailing"_s), u"0 台"_s);
  EXPECT_EQ(ui.text(u"referralCodeText"_s), u"读取中"_s);
  EXPECT_FALSE(ui.enabled(u"copyCodeButton"_s));
  EXPECT_FALSE(ui.enabled(u"copyLinkButton"_s));
}

TEST_F(AccountTabTest, TrafficFiguresAndBarRatio) {
  // The text shows the figures as they are, while ratio is the filled share of the bar from 0 to
  // 1.
  struct Case {
    double used;
    double limit;
    QString text;
    double ratio;
  };
  // 150 of 100 keeps its text but fills the bar to 1.0 at most, and a limit of 0 gives 0.0 instead
  // of a division by zero. Whole figures drop the decimal, as 7.0 becomes 7; 12.96 is not whole,
  // so it rounds to 13.0 and keeps it.
  const QList<Case> cases{{12, 100, u"12 / 100 GB"_s, 0.12},
                          {150, 100, u"150 / 100 GB"_s, 1.0},
                          {12, 0, u"12 / 0 GB"_s, 0.0},
                          {12.34, 100, u"12.3 / 100 GB"_s, 0.1234},
                          {0.5, 50, u"0.5 / 50 GB"_s, 0.01},
                          {7.0, 20, u"7 / 20 GB"_s, 0.35},
                          {12.96, 100, u"13.0 / 100 GB"_s, 0.1296}};
  for (const Case& c : cases) {
    setAccount([&](AccountSnapshot& a) {
      // Expiry date and device limit are the same in all cases, which lets the two checks after
      // the loop look at whatever the last case left.
      a.subscription = SubscriptionSummary{u"2025-03-07T10:00:00Z"_s, c.used, c.limit, 3};
    });
    ui.settle(260);  // past the bar's width animation
    EXPECT_EQ(infoValue(u"trafficRow"_s), c.text);
    QQuickItem* bar = ui.item(u"trafficBar"_s);
    QQuickItem* fill = ui.item(u"trafficBarFill"_s);
    ASSERT_TRUE(bar && fill);
    // The property must hold the unrounded ratio, 0.1296 and not 0.13; the drawn width below is in
    // pixels and gets a tolerance of one.
    EXPECT_NEAR(bar->property("ratio").toDouble(), c.ratio, 1e-9) << c.text.toStdString();
    EXPECT_NEAR(fill->width(), bar->width() * c.ratio, 1.0) << c.text.toStdString();
  }
  EXPECT_EQ(infoValue(u"expiresRow"_s), u"2025-03-07"_s);
  EXPECT_EQ(infoValue(u"deviceLimitRow"_s), u"3 台"_s);
}

TEST_F(AccountTabTest, PlanBoxByStateAndLanguage) {
  setAccount([](AccountSnapshot&) {});
  EXPECT_EQ(ui.text(u"billingBoxTitle"_s), u"管理当前套餐"_s);
  EXPECT_EQ(ui.text(u"billingPrimaryButton"_s), u"续费 / 升级套餐"_s);
  EXPECT_EQ(ui.text(u"orderHistoryButton"_s), u"订单记录"_s);
  // Replaces just the session. The active account stays, so the same plan box must switch its
  // texts to English in place.
  ui.backend.update([](ClientState& s) { s.session = signedInSession(AppLocale::en); });
  EXPECT_EQ(ui.text(u"billingBoxTitle"_s), u"Manage current plan"_s);
  EXPECT_EQ(ui.text(u"billingPrimaryButton"_s), u"Renew / upgrade plan"_s);
  EXPECT_EQ(ui.text(u"orderHistoryButton"_s), u"Order history"_s);
  setAccount([](AccountSnapshot& a) { a.state = u"no_subscription"_s; });
  EXPECT_EQ(ui.text(u"billingBoxTitle"_s), u"Choose a plan to connect"_s);
  // The body is compared with the catalogue's banner text, so a change of wording there needs no
  // change here.
  EXPECT_EQ(ui.text(u"billingBoxBody"_s),
            AppText(AppLocale::en).billingAlertBody(u"no_subscription"_s));
  EXPECT_EQ(ui.text(u"billingPrimaryButton"_s), u"Buy a plan"_s);

  ASSERT_TRUE(ui.click(u"billingPrimaryButton"_s));
  ASSERT_TRUE(ui.click(u"orderHistoryButton"_s));
  ASSERT_TRUE(ui.click(u"logoutButton"_s));
  // Both billing buttons start the same operation and differ in the section they pass. Comparing
  // the whole list also proves that opening the tab and updating the state started nothing.
  EXPECT_EQ(ui.backend.calls, (QList<QStringList>{{u"openBillingCenter"_s, u"plans"_s},
                                                  {u"openBillingCenter"_s, u"orders"_s},
                                                  {u"logout"_s}}));
}

TEST_F(AccountTabTest, StateReasonAndEmptyEmail) {
  setAccount([](AccountSnapshot& a) {
    a.state = u"expired"_s;
    a.stateLabel = u"已到期"_s;
    a.stateReason = u"套餐已于 2025-01-01 到期"_s;
  });
  ui.backend.update([](ClientState& s) {
    // The session is edited by taking its fields, changing them and building a new one, so all but
    // the email stays as it was.
    AppSession::Fields fields = s.session->fields();
    fields.userEmail.reset();
    s.session = AppSession(fields);
  });
  // Without an email the headline falls back to a general text instead of staying blank.
  EXPECT_EQ(ui.text(u"accountHeadline"_s), u"已登录用户"_s);
  EXPECT_EQ(ui.text(u"accountStateChip"_s), u"已到期"_s);
  EXPECT_TRUE(ui.visible(u"accountStateReason"_s));
  EXPECT_EQ(ui.text(u"accountStateReason"_s), u"套餐已于 2025-01-01 到期"_s);
}

// The first device has a name and platform and is active; the second lacks both and is revoked,
// which brings out the fallbacks and the other icon.
TEST_F(AccountTabTest, DeviceRowsActiveAndOther) {
  setAccount([](AccountSnapshot& a) {
    a.devices = {device(u"r1"_s, u"active"_s, u"Office PC"_s, u"windows"_s),
                 device(u"r2"_s, u"revoked"_s, std::nullopt, std::nullopt)};
  });
  EXPECT_EQ(ui.text(u"devicesSectionTrailing"_s), u"2 台"_s);
  EXPECT_FALSE(ui.visible(u"devicesEmpty"_s));
  EXPECT_EQ(ui.text(u"deviceTitle_r1"_s), u"Office PC"_s);
  EXPECT_EQ(ui.text(u"deviceSubtitle_r1"_s), u"windows · 在线"_s);
  EXPECT_EQ(ui.find(u"deviceIcon_r1"_s)->property("name").toString(), u"check_circle"_s);
  EXPECT_TRUE(ui.visible(u"revokeButton_r1"_s));
  // The date is present in the data but belongs to rows of inactive devices.
  EXPECT_FALSE(ui.visible(u"deviceLastSeen_r1"_s));

  EXPECT_EQ(ui.text(u"deviceTitle_r2"_s), u"device-r2"_s);
  EXPECT_EQ(ui.text(u"deviceSubtitle_r2"_s), u"unknown · 已解绑"_s);
  EXPECT_EQ(ui.find(u"deviceIcon_r2"_s)->property("name").toString(), u"remove_circle_outline"_s);
  EXPECT_FALSE(ui.visible(u"revokeButton_r2"_s));
  EXPECT_EQ(ui.text(u"deviceLastSeen_r2"_s), u"2025-02-03"_s);

  ASSERT_TRUE(ui.click(u"revokeButton_r1"_s));
  // The operation gets the row id "r1", not the device id "device-r1".
  EXPECT_EQ(ui.backend.calls, (QList<QStringList>{{u"revokeDevice"_s, u"r1"_s}}));
  // While a revocation runs the buttons wait for it.
  ui.backend.update([](ClientState& s) { s.busy = true; });
  EXPECT_FALSE(ui.enabled(u"revokeButton_r1"_s));
  // Signing out does not wait for the running operation.
  EXPECT_TRUE(ui.enabled(u"logoutButton"_s));
}

TEST_F(AccountTabTest, CopyingTwiceLeavesOneSnack) {
  ui.backend.update([](ClientState& s) {
    s.referral = ReferralSnapshot{u"NIMBO42"_s, u"https://n.example/r/42"_s};
  });
  EXPECT_EQ(ui.text(u"referralCodeText"_s), u"NIMBO42"_s);
  ASSERT_TRUE(ui.click(u"copyCodeButton"_s));
  // Gives the first message time to appear, so that the second copy has one to replace.
  ui.settle(100);
  ASSERT_TRUE(ui.click(u"copyLinkButton"_s));
  ui.settle(100);
  EXPECT_EQ(ui.clipboard.copied, (QStringList{u"NIMBO42"_s, u"https://n.example/r/42"_s}));
  // A set counts an object once even if the search returns it twice, and hidden snackbars are left
  // out.
  QSet<QObject*> shown;
  for (QObject* snack : ui.findAll(u"snackbar"_s)) {
    if (snack->property("visible").toBool()) shown.insert(snack);
  }
  EXPECT_EQ(shown.size(), 1);
  // The message left over must be that of the second copy, not the first.
  EXPECT_EQ(ui.text(u"snackbarText"_s), u"邀请链接已复制"_s);
}

TEST_F(AccountTabTest, NothingToCopyCopiesNothing) {
  ui.backend.update([](ClientState& s) { s.referral = ReferralSnapshot{u"NIMBO42"_s, QString()}; });
  EXPECT_TRUE(ui.enabled(u"copyCodeButton"_s));
  EXPECT_FALSE(ui.enabled(u"copyLinkButton"_s));
  // A disabled button cannot be clicked, so the bridge is called directly to show that empty text
  // reaches neither the clipboard nor the snackbar.
  ui.bridge().copyText(QString(), u"邀请链接已复制"_s);
  EXPECT_TRUE(ui.clipboard.copied.isEmpty());
  EXPECT_FALSE(ui.visible(u"snackbar"_s));
}

// The parameter is the wanted width of the banner in pixels, not that of the window.
class BillingBannerTest : public testing::TestWithParam<int> {};

// From 620 pixels on the button stands at the right of the texts; narrower, it spans the banner
// below them.
TEST_P(BillingBannerTest, ButtonPlacementFollowsTheWidth) {
  // The banner is 48 pixels narrower than the window, so a banner of 620 needs a window of 668. No
  // tab is opened here; the expired account alone brings up the banner.
  QuickHarness ui(GetParam() + 48, 720);
  ASSERT_TRUE(ui.loaded());
  ui.backend.update([](ClientState& s) {
    s.session = signedInSession();
    s.account = accountIn(u"expired"_s);
  });
  QQuickItem* banner = ui.item(u"billingBanner"_s);
  QQuickItem* button = ui.item(u"billingOpenPlansButton"_s);
  QQuickItem* body = ui.item(u"billingBannerBody"_s);
  ASSERT_TRUE(banner && button && body);
  ui.settle(60);
  // Stops the test if the banner has another width, since the branch below is chosen from the
  // parameter and would then check the wrong layout.
  ASSERT_EQ(banner->width(), GetParam());
  // Positions of items are relative to their parents, so both boxes are mapped into the banner's
  // coordinates before they are compared.
  const QRectF buttonBox =
      button->mapRectToItem(banner, QRectF(0, 0, button->width(), button->height()));
  const QRectF bodyBox = body->mapRectToItem(banner, QRectF(0, 0, body->width(), body->height()));
  if (GetParam() >= 620) {
    EXPECT_GE(buttonBox.left(), bodyBox.right());
    // The right margin is 16 pixels: in a banner of 620 the button ends at 604.
    EXPECT_NEAR(buttonBox.right(), banner->width() - 16, 1);
  } else {
    EXPECT_GE(buttonBox.top(), bodyBox.bottom());
    // With 16 pixels left on both sides, a banner of 400 gives a button of 368.
    EXPECT_NEAR(buttonBox.width(), banner->width() - 32, 1);
  }
  // Holds in both layouts: the banner has to grow in height when the button moves below the texts.
  EXPECT_LE(buttonBox.bottom(), banner->height());
}

// 619 and 620 lie on the two sides of the switch; 400 and 900 check widths well away from it.
INSTANTIATE_TEST_SUITE_P(Widths, BillingBannerTest, testing::Values(619, 620, 400, 900));

class NotificationsTabTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui.loaded());
    ui.backend.update([](ClientState& s) { s.session = signedInSession(); });
    ASSERT_TRUE(ui.click(u"navNotifications"_s));
  }
  QuickHarness ui;
};

AppNotification notice(const QString& id, const QString& level, bool unread,
                       std::optional<QString> url, std::optional<QString> label = {}) {
  AppNotification n;
  n.id = id;
  n.title = u"维护通知 "_s + id;
  n.body = u"今晚 23:00 起线路维护 30 分钟。"_s;
  n.level = level;
  n.unread = unread;
  n.actionUrl = std::move(url);
  n.actionLabel = std::move(label);
  // 01:00 at +08:00 is 17:00 UTC on the day before, so tiles must show 2025-03-31.
  n.publishedAt = u"2025-04-01T01:00:00+08:00"_s;
  return n;
}

// The heading follows unreadCount and does not count the list: one unread notice with a count of 0
// still reads 全部已读, and with a count of 3 it reads 3 条未读.
TEST_F(NotificationsTabTest, EmptyListAndCountFromTheService) {
  EXPECT_TRUE(ui.visible(u"notificationsEmpty"_s));
  EXPECT_EQ(ui.text(u"notificationsSectionTrailing"_s), u"全部已读"_s);
  ui.backend.update([](ClientState& s) {
    s.notifications = {notice(u"a"_s, u"info"_s, true, std::nullopt)};
    s.unreadCount = 0;
  });
  EXPECT_FALSE(ui.visible(u"notificationsEmpty"_s));
  EXPECT_EQ(ui.text(u"notificationsSectionTrailing"_s), u"全部已读"_s);
  ui.backend.update([](ClientState& s) { s.unreadCount = 3; });
  EXPECT_EQ(ui.text(u"notificationsSectionTrailing"_s), u"3 条未读"_s);
}

TEST_F(NotificationsTabTest, TilesByLevelReadStateAndLink) {
  ui.backend.update([](ClientState& s) {
    // The links cover spaces around a usable address, schemes that must not be opened, and an
    // https address without a host. Levels without a colour of their own share the blue one.
    s.notifications = {
        notice(u"crit"_s, u"critical"_s, true, u" https://portal.nimbo.example/n/1 "_s, u"  "_s),
        notice(u"warn"_s, u"warning"_s, false, u"https://portal.nimbo.example/n/2"_s, u"查看"_s),
        notice(u"ok"_s, u"success"_s, true, u"javascript:alert(1)"_s),
        notice(u"note"_s, u"notice"_s, false, u"file:///etc/passwd"_s),
        notice(u"mail"_s, u"info"_s, false, u"mailto:help@nimbo.example"_s),
        notice(u"nohost"_s, u"info"_s, false, u"https:///path"_s)};
    s.unreadCount = 2;
  });
  const QList<std::tuple<QString, QString, bool, bool, QString>> cases{
      // id, colour, open button, mark-read button, chip
      {u"crit"_s, u"#dc2626"_s, true, true, u"未读"_s},
      {u"warn"_s, u"#d97706"_s, true, false, u"已读"_s},
      {u"ok"_s, u"#059669"_s, false, true, u"未读"_s},
      {u"note"_s, u"#2563eb"_s, false, false, u"已读"_s},
      {u"mail"_s, u"#2563eb"_s, false, false, u"已读"_s},
      {u"nohost"_s, u"#2563eb"_s, false, false, u"已读"_s}};
  for (const auto& [id, colour, open, markRead, chip] : cases) {
    SCOPED_TRACE(id.toStdString());
    QQuickItem* tile = ui.item(u"notificationTile_"_s + id);
    ASSERT_NE(tile, nullptr);
    // QColor::name() gives lower-case hex without the alpha, hence the lower-case colours in the
    // table.
    EXPECT_EQ(ui.find(u"notificationIcon_"_s + id)->property("color").value<QColor>().name(),
              colour);
    EXPECT_EQ(ui.visible(u"openAction_"_s + id), open);
    EXPECT_EQ(ui.visible(u"markRead_"_s + id), markRead);
    // The row of buttons goes away as a whole when neither button is offered, as for "note".
    EXPECT_EQ(ui.visible(u"notificationActions_"_s + id), open || markRead);
    EXPECT_EQ(ui.text(u"notificationChip_"_s + id), chip);
    EXPECT_EQ(ui.text(u"notificationDate_"_s + id), u"2025-03-31"_s);
    // Unread: an outline in the level's colour at 30 %; read: the light grey outline.
    const QColor border =
        tile->property("border").value<QObject*>()->property("color").value<QColor>();
    if (chip == u"未读"_s) {
      EXPECT_EQ(border.name(), colour);
      // The name compared above leaves out the alpha, so the opacity needs its own check.
      EXPECT_NEAR(border.alphaF(), 0.3, 0.01);
    } else {
      EXPECT_EQ(border.alphaF(), 1.0);
    }
  }
  // A blank label falls back to the catalogue's word; a given one is shown trimmed.
  EXPECT_EQ(ui.text(u"openAction_crit"_s), u"打开"_s);
  EXPECT_EQ(ui.text(u"openAction_warn"_s), u"查看"_s);

  ASSERT_TRUE(ui.click(u"openAction_crit"_s));
  ASSERT_TRUE(ui.click(u"markRead_ok"_s));
  // Both operations are given the notice's id; the link itself is not handed over by the tile.
  EXPECT_EQ(ui.backend.calls, (QList<QStringList>{{u"openNotificationAction"_s, u"crit"_s},
                                                  {u"markNotificationRead"_s, u"ok"_s}}));
}

// The language comes from the session alone, and the count, chip and both buttons follow it.
TEST_F(NotificationsTabTest, EnglishTexts) {
  ui.backend.update([](ClientState& s) {
    s.session = signedInSession(AppLocale::en);
    s.notifications = {notice(u"a"_s, u"info"_s, true, u"https://portal.nimbo.example/a"_s)};
    s.unreadCount = 1;
  });
  EXPECT_EQ(ui.text(u"notificationsSectionTrailing"_s), u"1 unread"_s);
  EXPECT_EQ(ui.text(u"notificationChip_a"_s), u"Unread"_s);
  EXPECT_EQ(ui.text(u"openAction_a"_s), u"Open"_s);
  EXPECT_EQ(ui.text(u"markRead_a"_s), u"Mark as read"_s);
}

}  // namespace
}  // namespace nimbo::test
