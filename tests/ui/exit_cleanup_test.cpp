// Ending the client while connected in local proxy mode: the termination signal goes through
// the exit coordinator, which stops the real core and puts the system proxy back before the
// event loop ends. Real parts throughout: the testbed service over HTTPS, the stand-in core as
// a child process, gsettings with its keyfile backend in a temporary folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <QProcess>
#include <QStandardPaths>
#include <QTcpSocket>
#include <QTest>

#include "controller/client_controller.h"
#include "core/process_sing_box_controller.h"
#include "core/sing_box_factory.h"
#include "desktop/exit_coordinator.h"
#include "desktop/termination_watcher.h"
#include "qt_print.h"
#include "real_client.h"
#include "support/task_runner.h"
#include "ui/client_backend.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// A TUN-mode core that only counts stops: the tunnel service is not part of this test.
class CountingTunnelCore : public SingBoxController {
 public:
  explicit CountingTunnelCore(int& stops) : stops_(stops) {}
  QCoro::Task<SingBoxStartResult> start(Json, QString tag) override {
    co_return SingBoxStartResult{tag, 1, u"Windows Service TUN 模式"_s, std::nullopt};
  }
  QCoro::Task<> stop() override {
    ++stops_;
    co_return;
  }
  QCoro::Task<SingBoxDiagnostics> diagnose() override { co_return SingBoxDiagnostics{true, {}}; }
  QString recentLogs() const override { return {}; }
  QCoro::Task<std::optional<NativeTunnelState>> probeNativeStatus() override {
    co_return std::nullopt;
  }

 private:
  int& stops_;
};

QString gsettings(const QStringList& arguments) {
  QProcess process;
  process.start(u"gsettings"_s, arguments);
  process.waitForFinished(10000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

bool portListening(int port) {
  QTcpSocket socket;
  socket.connectToHost(u"127.0.0.1"_s, static_cast<quint16>(port));
  return socket.waitForConnected(500);
}

class ExitCleanupTest : public testing::Test, protected test::RealClientSetup {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) GTEST_SKIP() << "no gsettings";
    if (corePath.isEmpty()) GTEST_SKIP() << "the stand-in core was not built";
    ASSERT_NO_FATAL_FAILURE(prepare());
    if (gsettings({u"get"_s, u"org.gnome.system.proxy"_s, u"mode"_s}).isEmpty()) {
      GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    }
    testbed.createActiveAccount(email, password);
  }

  std::unique_ptr<ClientController> makeController() {
    ClientControllerDeps deps = wire();
    // TUN mode only counts its stops here; local proxy mode runs the stand-in core.
    deps.makeCoreController = [this](ConnectionMode mode) -> std::unique_ptr<SingBoxController> {
      if (mode == ConnectionMode::nativeTunnel) {
        return std::make_unique<CountingTunnelCore>(tunnelStops);
      }
      SingBoxControllerOptions options;
      options.preferencesPath = prefs.path();
      options.corePath = corePath;
      return createPlatformSingBoxController(mode, options);
    };
    deps.probeLimits = LatencyProbeLimits{12, 1, 500ms};
    return std::make_unique<ClientController>(std::move(deps));
  }

  std::unique_ptr<ClientController> connected() {
    auto controller = makeController();
    test::run(controller->start());
    test::run(controller->login(testbed.baseUrl(), email, password));
    test::run(controller->toggleConnection());
    return controller;
  }

  // Sends the signal and lets the exit coordinator run until it hands over to the event loop.
  QList<int> terminate(ClientBackend& backend) {
    QList<int> quits;
    ExitCoordinator exit([&backend] { return backend.prepareForExit(); },
                         ExitCoordinator::kDefaultBound, [&](int code) { quits.append(code); });
    TerminationWatcher watcher(exit);
    EXPECT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !quits.isEmpty(); }, 10000));
    return quits;
  }

  int tunnelStops = 0;
  const QString email = u"exit@nimbo.example"_s;
  const QString password = u"correct horse 1"_s;
};

TEST_F(ExitCleanupTest, TerminationWhileConnectedStopsTheCoreAndRestoresTheProxy) {
  const QString before = gsettings({u"get"_s, u"org.gnome.system.proxy"_s, u"mode"_s});
  auto controller = connected();
  ASSERT_EQ(controller->state().connection.status, TunnelStatus::connected)
      << (controller->state().notice
              ? noticeText(*controller->state().notice, AppLocale::zh).toStdString()
              : std::string());
  ASSERT_EQ(gsettings({u"get"_s, u"org.gnome.system.proxy"_s, u"mode"_s}), u"'manual'"_s);
  ASSERT_TRUE(portListening(kLocalProxyPort));

  ControllerBackend backend(*controller);
  EXPECT_EQ(terminate(backend), QList<int>{0});

  EXPECT_EQ(gsettings({u"get"_s, u"org.gnome.system.proxy"_s, u"mode"_s}), before);
  EXPECT_FALSE(portListening(kLocalProxyPort));
}

TEST_F(ExitCleanupTest, ATunnelCoreKeepsRunningInTheService) {
  {
    auto settings = prefs.open();
    settings->setValue(u"nimbo.connectionMode"_s, u"native_tunnel"_s);
    settings->sync();
  }
  auto controller = connected();
  ASSERT_EQ(controller->state().connection.status, TunnelStatus::connected);
  const int stopsWhileConnected = tunnelStops;
  ControllerBackend backend(*controller);
  EXPECT_EQ(terminate(backend), QList<int>{0});
  EXPECT_EQ(tunnelStops, stopsWhileConnected);
}

}  // namespace
}  // namespace nimbo
