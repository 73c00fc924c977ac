// Smart connect with the real core over a subscription of a few hundred nodes whose
// configuration the core refuses: no other node can mend that, so the client reports the
// refusal after the first attempt instead of running the core's check for every node in turn.
// The controller is wired as the program wires it (the real core controller and the real core
// program); the testbed serves the configuration as the account's own. The core's check fails,
// so nothing listens on the local proxy port.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "controller/client_controller.h"
#include "network/trusted_roots.h"
#include "real_core.h"
#include "support/quiet_notifier.h"
#include "support/task_runner.h"
#include "support/testbed_service.h"
#include "wiring/client_wiring.h"

namespace nimbo::realcore_test {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::TestbedService;

constexpr int kNodes = 300;

// Shadowsocks nodes on closed loopback ports (the probe finds them unreachable at once), one of
// which carries a cipher the core does not know: the core's check refuses the whole file.
Json refusedSubscription() {
  Json outbounds = Json::array();
  Json tags = Json::array();
  for (int i = 0; i < kNodes; ++i) {
    const std::string tag = "HK " + std::to_string(i + 1);
    tags.push_back(tag);
    outbounds.push_back(Json{{"type", "shadowsocks"},
                             {"tag", tag},
                             {"server", "127.0.0.1"},
                             {"server_port", 1 + i},
                             {"method", i == kNodes / 2 ? "no-such-cipher" : "aes-128-gcm"},
                             {"password", "secret"}});
  }
  Json selector = {{"type", "selector"}, {"tag", "proxy"}, {"outbounds", tags}};
  outbounds.insert(outbounds.begin(), std::move(selector));
  outbounds.push_back(Json{{"type", "direct"}, {"tag", "direct"}});
  return Json{{"log", {{"level", "warn"}}},
              {"outbounds", std::move(outbounds)},
              {"route", {{"final", "proxy"}}}};
}

TEST(RealCoreSmartConnect, ARefusedConfigurationEndsAfterTheFirstNode) {
  const RealCore core = newestPresentCore();
  NIMBO_REQUIRE_REAL_CORE(core);
  TestbedService testbed;
  ASSERT_TRUE(testbed.running());
  installTrustedRoots();
  const QString email = u"smart-refused@example.com"_s;
  const QString password = u"correct horse 1"_s;
  testbed.createActiveAccount(email, password);
  Json fault = {{"method", "GET"},
                {"path", "/v1/config/sing-box"},
                {"status", 200},
                {"content_type", "application/json"},
                {"body", refusedSubscription().dump()},
                {"times", 20}};
  ASSERT_EQ(testbed.control(u"/testbed/faults"_s, fault).status, 200);

  QTemporaryDir home;
  ASSERT_TRUE(home.isValid());
  ClientWiring wiring;
  wiring.preferencesPath = home.filePath(u"prefs.ini"_s);
  wiring.corePath = core.path;
  wiring.notifier = std::make_shared<test::QuietNotifier>();
  wiring.recoverSystemProxy = false;
  ClientController controller(wireClientController(wiring));
  test::run(controller.start());
  ASSERT_EQ(test::run(controller.login(testbed.baseUrl(), email, password)),
            AccountOutcome::loaded);
  const ClientState& state = controller.state();
  ASSERT_EQ(state.nodes.size(), kNodes);
  ASSERT_EQ(state.session->nodeSelectionMode(), NodeSelectionMode::smart);

  // Every detail the connecting view showed: which node of how many was being tried.
  QStringList attempts;
  QObject::connect(&controller, &ClientController::stateChanged, [&] {
    const std::optional<QString>& detail = state.connection.detail;
    if (state.connection.status == TunnelStatus::connecting && detail &&
        (attempts.isEmpty() || attempts.back() != *detail)) {
      attempts.append(*detail);
    }
  });
  EXPECT_EQ(test::run(controller.toggleConnection()), ConnectOutcome::coreFailed);

  EXPECT_EQ(state.connection.status, TunnelStatus::disconnected);
  ASSERT_TRUE(state.notice.has_value());
  const QStringList tried = attempts.filter(u"（第 "_s);
  ASSERT_EQ(tried.size(), 1) << "the first attempts: "
                             << attempts.mid(0, 3).join(u" | "_s).toStdString();
  EXPECT_TRUE(tried.front().contains(u"（第 1 个，共 %1 个）"_s.arg(kNodes)))
      << tried.front().toStdString();
}

}  // namespace
}  // namespace nimbo::realcore_test
