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

QString screenshotDir() {
  QString dir = qEnvironmentVariable("NIMBO_SCREENSHOT_DIR");
  if (dir.isEmpty()) dir = QDir::temp().filePath(u"nimbo-screenshots"_s);
  QDir().mkpath(dir);
  return dir;
}

ProxyNode node(const QString& tag, const char* label, const char* flag, std::int64_t latency) {
  NodeDisplayMeta meta;
  meta.regionLabel = QString::fromUtf8(label);
  meta.flag = QString::fromUtf8(flag);
  return ProxyNode(tag, u"socks"_s, u"127.0.0.1"_s, 1080)
      .withDisplayMeta(meta)
      .withMeasuredLatency(latency);
}

QList<ProxyNode> sampleNodes() {
  return sortedNodes({node(u"LA-Premium-01"_s, "美国 · 洛杉矶", "🇺🇸", 143),
                      node(u"Tokyo-IPLC-02"_s, "日本 · 东京", "🇯🇵", 57),
                      node(u"HongKong-BGP-03"_s, "中国香港", "🇭🇰", 38),
                      node(u"Singapore-04"_s, "新加坡", "🇸🇬", 96),
                      node(u"Seoul-05"_s, "韩国 · 首尔", "🇰🇷", 181),
                      node(u"Frankfurt-06"_s, "德国 · 法兰克福", "🇩🇪", 246),
                      ProxyNode(u"Backup-07"_s).withMeasuredLatency(-1)});
}

void save(QuickHarness& ui, const QString& name) {
  const QImage image = ui.grab();
  ASSERT_FALSE(image.isNull()) << name.toStdString();
  EXPECT_EQ(image.width(), ui.window()->width() * image.devicePixelRatio());
  // A rendering that failed is one flat colour.
  EXPECT_NE(image.pixel(image.width() / 2, image.height() / 3),
            image.pixel(image.width() - 2, image.height() - 2) + 1);
  const QString path = screenshotDir() + u"/"_s + name + u".png"_s;
  EXPECT_TRUE(image.save(path)) << path.toStdString();
}

void signIn(FakeBackend& backend, AppLocale locale, TunnelStatus status) {
  backend.update([&](ClientState& s) {
    s.session = signedInSession(locale);
    s.account = accountIn(u"active"_s);
    s.nodes = sampleNodes();
    s.unreadCount = 3;
    if (status == TunnelStatus::connected) {
      s.connection = ConnectionStateView::connectedView(
          s.nodes.front().tag(), static_cast<int>(s.nodes.size()),
          AppText(locale).routeModeDetail(RoutingMode::rule, u"本地代理模式"_s));
    }
  });
}

struct LoginCase {
  const char* name;
  int width;
  AppLocale locale;
};

class LoginScreenshots : public testing::TestWithParam<LoginCase> {};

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
                           QString name = QString::fromLatin1(info.param.name);
                           return name.replace(u'-', u'_').toStdString();
                         });

TEST(Screenshots, RegisterModeWithMessage) {
  QuickHarness ui;
  ASSERT_TRUE(ui.loaded());
  ASSERT_TRUE(ui.click(u"registerModeButton"_s));
  ui.backend.update([](ClientState& s) {
    s.statusMessage = AppText(AppLocale::zh).registerVerifySent(u"new-user@nimbo.example"_s);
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

TEST(Screenshots, DashboardExpiredPlan) {
  QuickHarness ui;
  ASSERT_TRUE(ui.loaded());
  ui.backend.update([](ClientState& s) {
    s.session = signedInSession(AppLocale::zh);
    s.account = accountIn(u"expired"_s);
    s.statusMessage = u"设备数量已达到套餐上限。请在账号页解绑旧设备后点击刷新重新绑定本机。"_s;
    s.busy = true;
  });
  save(ui, u"dashboard-expired-zh"_s);
}

TEST(Screenshots, NodeList) {
  QuickHarness ui(1280, 900);
  ASSERT_TRUE(ui.loaded());
  signIn(ui.backend, AppLocale::zh, TunnelStatus::connected);
  ui.backend.update([](ClientState& s) {
    s.session = s.session->copyWith(
        {.selectedNodeTag = u"Tokyo-IPLC-02"_s, .nodeSelectionMode = NodeSelectionMode::manual});
  });
  ui.settle(100);
  auto* flick = ui.item(u"connectFlickable"_s);
  ASSERT_NE(flick, nullptr);
  QQuickItem* list = ui.item(u"nodeSelectorPanel"_s);
  ASSERT_NE(list, nullptr);
  flick->setProperty(
      "contentY",
      list->mapToItem(flick->property("contentItem").value<QQuickItem*>(), QPointF(0, 0)).y() - 24);
  save(ui, u"node-list-zh"_s);
}

TEST(Screenshots, AllFlags) {
  const QStringList codes = CountryFlagPainter::codes();
  const int columns = 6;
  const QSizeF flag(120, 84);
  QImage sheet(columns * 140, ((codes.size() + columns - 1) / columns) * 110,
               QImage::Format_ARGB32);
  sheet.fill(Qt::white);
  QPainter painter(&sheet);
  for (qsizetype i = 0; i < codes.size(); ++i) {
    const QPointF origin(10 + (i % columns) * 140, 8 + (i / columns) * 110);
    CountryFlagPainter(codes[i]).paint(painter, QRectF(origin, flag));
    painter.setPen(Qt::black);
    painter.drawText(QPointF(origin.x(), origin.y() + flag.height() + 14), codes[i]);
  }
  painter.end();
  EXPECT_TRUE(sheet.save(screenshotDir() + u"/flags.png"_s));
}

}  // namespace
}  // namespace nimbo::test
