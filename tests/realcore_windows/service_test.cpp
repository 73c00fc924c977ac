// The Windows tunnel service running the real core under Wine: nimbo_tunnel_service.exe installed
// in Wine's service manager, with the real sing-box.exe as its installation's core, starts it on
// the configuration the client writes for the tunnel, against the testbed's real proxy servers.
// Wine has no TUN driver, so the TUN inbound is swapped for a mixed inbound on a free loopback
// port; a request through it reaches the testbed's HTTP target through the node. The steps share
// one prefix and run in the order they are written.
//
// ctest runs this program in a network namespace with only loopback (tests/realcore/in-netns): at
// start the core looks for the interface of the default route and asks iphlpapi about it with
// InitializeIpInterfaceEntry, which Wine 8 lacks, so with a default route in sight the core
// stops with a panic. Without one it runs, as the Windows core does on a machine offline.
#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QTcpServer>
#include <QThread>
#include <algorithm>
#include <memory>
#include <string>

#include "core/native_tunnel_controller.h"
#include "core_config/client_config.h"
#include "realcore_windows/cores.h"
#include "support/task_runner.h"
#include "support/testbed_service.h"
#include "tunnel_windows/wine_installation.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kEmail = u"wine-core@example.com"_s;
const QString kPassword = u"correct horse 1"_s;

// "hello from ADDRESS", or "error: ..." when the request fails.
QCoro::Task<QString> FetchThroughProxy(QString url, quint16 port) {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, port));
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(10000);
  std::unique_ptr<QNetworkReply> reply(co_await manager.get(request));
  if (reply->error() != QNetworkReply::NoError) co_return u"error: "_s + reply->errorString();
  co_return QString::fromUtf8(reply->readAll()).trimmed();
}

// Whether the kernel routing table of this namespace has an IPv4 default route.
bool HasDefaultRoute() {
  QFile routes(u"/proc/net/route"_s);
  if (!routes.open(QIODevice::ReadOnly)) return true;
  for (const QByteArray& line : routes.readAll().split('\n')) {
    const QList<QByteArray> fields = line.simplified().split(' ');
    if (fields.size() > 1 && fields[1] == "00000000") return true;
  }
  return false;
}

quint16 FreeLoopbackPort() {
  QTcpServer server;
  return server.listen(QHostAddress::LocalHost, 0) ? server.serverPort() : 0;
}

// The service's configuration cut to one node and the outbounds that are not nodes; selectors
// and URL tests keep only members that remain.
Json WithOnlyNode(const Json& service, const std::string& nodeTag) {
  const auto isGroup = [](const Json& outbound) {
    const std::string type = outbound.value("type", "");
    return type == "selector" || type == "urltest";
  };
  const auto isNode = [](const Json& outbound) {
    const std::string type = outbound.value("type", "");
    return type != "selector" && type != "urltest" && type != "direct" && type != "block" &&
           type != "dns";
  };
  Json result = service;
  Json outbounds = Json::array();
  for (const Json& outbound : service["outbounds"]) {
    if (isNode(outbound) && outbound.value("tag", "") != nodeTag) continue;
    outbounds.push_back(outbound);
  }
  for (Json& outbound : outbounds) {
    if (!isGroup(outbound) || !outbound.contains("outbounds")) continue;
    Json kept = Json::array();
    for (const Json& member : outbound["outbounds"]) {
      const bool remains = std::any_of(outbounds.begin(), outbounds.end(), [&](const Json& one) {
        return one.value("tag", "") == member.get<std::string>();
      });
      if (remains) kept.push_back(member);
    }
    outbound["outbounds"] = kept;
    if (outbound.contains("default") && !kept.empty()) outbound["default"] = kept.front();
  }
  result["outbounds"] = outbounds;
  return result;
}

// The first shadowsocks node of the configuration.
std::string FirstShadowsocksTag(const Json& service) {
  for (const Json& outbound : service["outbounds"]) {
    if (outbound.value("type", "") == "shadowsocks") return outbound.value("tag", "");
  }
  return {};
}

class WineServiceRealCore : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (HasDefaultRoute()) {
      missing_ =
          "netns-unavailable: the core under Wine 8 needs a namespace without a default route; "
          "run through tests/realcore/in-netns as root";
      return;
    }
    const auto [windows, linux] = NewestCorePair();
    if (!windows.present() || !linux.present()) {
      missing_ = windows.present() ? linux.missing() : windows.missing();
      if (windows.path.isEmpty()) missing_ = "real-core-missing: no Windows core is listed";
      return;
    }
    wine_ = new WineInstallation(WineInstallation::Options{true, windows.path, {BcryptShim()}});
    if (!wine_->skipReason.isEmpty() || !wine_->failure.isEmpty()) return;
    testbed_ = new TestbedService(
        TestbedService::Options{u"127.0.0.1:0"_s, realNodeArguments(linux.path)});
    if (!testbed_->running()) return;
    testbed_->createActiveAccount(kEmail, kPassword);
    const Json service = testbed_->fetchClientConfig(kEmail, kPassword);
    if (!service.is_object()) return;
    nodeTag_ = FirstShadowsocksTag(service);
    port_ = FreeLoopbackPort();
    // As the client writes it for the tunnel (global routing: the rule mode's rule sets would be
    // downloaded from the product's host), then the TUN inbound swapped for a mixed one.
    Json config = buildDesktopTunnelConfig(prepareClientConfig(WithOnlyNode(service, nodeTag_),
                                                               QString::fromStdString(nodeTag_),
                                                               RoutingMode::global, {}));
    config["inbounds"] = Json::array({Json{
        {"type", "mixed"}, {"tag", "mixed-in"}, {"listen", "127.0.0.1"}, {"listen_port", port_}}});
    config_ = config;
  }
  static void TearDownTestSuite() {
    delete wine_;
    wine_ = nullptr;
    delete testbed_;
    testbed_ = nullptr;
  }

  void SetUp() override {
    if (!missing_.empty()) GTEST_SKIP() << missing_;
    if (!wine_->skipReason.isEmpty()) GTEST_SKIP() << wine_->skipReason.toStdString();
    ASSERT_TRUE(wine_->failure.isEmpty()) << wine_->failure.toStdString();
    ASSERT_TRUE(testbed_ && testbed_->running());
    ASSERT_FALSE(nodeTag_.empty()) << "the testbed handed out no shadowsocks node";
    ASSERT_NE(port_, 0);
    ASSERT_TRUE(config_.is_object());
    ASSERT_FALSE(installFailed_) << "the service was not installed; see the first step";
  }

  void TearDown() override {
    const std::string step = testing::UnitTest::GetInstance()->current_test_info()->name();
    if (step == "InstallStartsTheService" && HasFailure()) installFailed_ = true;
  }

  static std::string Exchange(const QByteArray& request) {
    const Finished run = wine_->Exchange(request);
    EXPECT_TRUE(run.succeeded()) << run.describe();
    return run.text();
  }

  static std::string start(const Json& config) {
    const QString path =
        wine_->WriteWindowsFile(u"tunnel.json"_s, QByteArray::fromStdString(config.dump()));
    return Exchange(("start\n" + path + u"\n"_s + kCorePath + u"\n"_s +
                     QString::fromStdString(nodeTag_) + u"\n"_s)
                        .toUtf8());
  }

  static std::string CoreLog() {
    QFile log(wine_->CoreLog());
    return log.open(QIODevice::ReadOnly) ? log.readAll().toStdString() : std::string();
  }

  static QString Fetch() {
    const Json described = testbed_->call("GET", u"/testbed/real-nodes"_s).body;
    const QString url = u"http://origin.example.org:%1/"_s.arg(described["target_port"].get<int>());
    return run(FetchThroughProxy(url, port_));
  }

  // The loopback address the node's server sends its traffic from.
  static std::string NodeAddress() {
    const Json described = testbed_->call("GET", u"/testbed/real-nodes"_s).body;
    for (const Json& node : described["nodes"]) {
      if (node.value("tag", "") == nodeTag_) return node.value("address", "");
    }
    return {};
  }

  static inline std::string missing_;
  static inline WineInstallation* wine_ = nullptr;
  static inline TestbedService* testbed_ = nullptr;
  static inline std::string nodeTag_;
  static inline quint16 port_ = 0;
  static inline Json config_;
  static inline bool installFailed_ = false;
};

TEST_F(WineServiceRealCore, InstallStartsTheService) {
  const Finished install = wine_->Service(u"--install"_s);
  ASSERT_TRUE(install.succeeded()) << install.describe();
  std::string status;
  for (int round = 0; round < 60 && status.rfind("ok\n", 0) != 0; ++round) {
    // The pipe answers only once the service inside Wine is up; only asking shows when.
    if (round > 0) QThread::msleep(500);
    status = wine_->Exchange("status\n").text();
  }
  EXPECT_EQ(status, "ok\nstopped\nService initialized.\n") << wine_->ServiceManagerView();
}

TEST_F(WineServiceRealCore, StartRunsTheRealCoreAndTrafficLeavesThroughTheNode) {
  ASSERT_EQ(start(config_), "ok\nstarted") << CoreLog();
  const auto cores = wine_->CoreProcesses();
  ASSERT_EQ(cores.size(), 1u);
  EXPECT_EQ(cores.front().words.value(0), kCorePath);
  EXPECT_EQ(Exchange("status\n"), "ok\nrunning");

  const std::string address = NodeAddress();
  ASSERT_FALSE(address.empty()) << testbed_->call("GET", u"/testbed/real-nodes"_s).body.dump();
  EXPECT_EQ(Fetch().toStdString(), "hello from " + address) << CoreLog();
}

TEST_F(WineServiceRealCore, StopEndsTheRealCore) {
  ASSERT_EQ(wine_->CoreProcesses().size(), 1u) << "the previous step leaves the core running";
  EXPECT_EQ(Exchange("stop\n"), "ok\nstopped");
  EXPECT_TRUE(wine_->NoCoreLeft());
  EXPECT_EQ(Fetch().left(7), u"error: "_s) << "the mixed inbound still answers";
  EXPECT_EQ(Exchange("status\n"), "ok\nstopped\nsing-box stopped.\n" + CoreLog());
}

TEST_F(WineServiceRealCore, ConfigurationTheRealCoreRefusesIsReportedInItsWords) {
  Json config = config_;
  config["route"]["final"] = "nowhere";
  std::string reply = start(config);
  // Wine 8 on a loaded machine now and then fails to create the process at all, with an internal
  // error of its own (Win32 error 1359); that is not the core's answer, so the start is tried once
  // more.
  if (reply.find("Win32 error 1359") != std::string::npos) reply = start(config);
  EXPECT_EQ(reply.rfind("error\nsing-box exited early (code 1).\n", 0), 0u) << reply;
  EXPECT_NE(reply.find("nowhere"), std::string::npos) << reply;
  EXPECT_TRUE(wine_->NoCoreLeft());
}

TEST_F(WineServiceRealCore, UninstallRemovesTheService) {
  const Finished uninstall = wine_->Service(u"--uninstall"_s);
  ASSERT_TRUE(uninstall.succeeded()) << uninstall.describe();
  EXPECT_TRUE(wine_->Registration().empty());
}

}  // namespace
}  // namespace nimbo::test
