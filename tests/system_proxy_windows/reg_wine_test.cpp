// WindowsSystemProxy and the start-at-login Run value against Wine's real reg.exe (and its
// PowerShell stub) in a private Wine prefix: the registry round trips of the proxy values, the
// return of a user's earlier proxy, and the Run value written and removed.
// Every Wine step has a hard time limit, so a stuck Wine fails the test instead of hanging it.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "support/task_runner.h"
#include "support/temp_settings.h"
#include "system_proxy/login_start.h"
#include "system_proxy/windows_system_proxy.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

QString findWineProgram(const QString& name) {
  const QString found = QStandardPaths::findExecutable(name);
  if (!found.isEmpty()) return found;
  const QString packaged = u"/usr/lib/wine/"_s + name;
  return QFileInfo(packaged).isExecutable() ? packaged : QString();
}

// One prefix for the whole program, with a wineserver kept alive between the reg.exe calls.
class WinePrefix : public testing::Environment {
 public:
  static inline WinePrefix* instance = nullptr;

  void SetUp() override {
    instance = this;
    wine_ = findWineProgram(u"wine64"_s);
    const QString server = findWineProgram(u"wineserver"_s);
    if (wine_.isEmpty() || server.isEmpty() || !home_.isValid()) return;
    environment_ = QProcessEnvironment::systemEnvironment();
    environment_.insert(u"WINEPREFIX"_s, home_.filePath(u"prefix"_s));
    environment_.insert(u"WINEDEBUG"_s, u"-all"_s);
    environment_.insert(u"WINEDLLOVERRIDES"_s, u"mscoree,mshtml="_s);
    environment_.remove(u"DISPLAY"_s);
    environment_.remove(u"WAYLAND_DISPLAY"_s);
    QDir().mkpath(home_.filePath(u"prefix"_s));

    server_.setProcessEnvironment(environment_);
    server_.start(server, {u"-f"_s, u"-p"_s});
    if (!server_.waitForStarted(10000)) {
      error_ = u"wineserver did not start"_s;
      return;
    }
    // The first ordinary command creates and boots the fresh prefix once; an explicit
    // "wineboot -i" on a fresh prefix can boot it twice, leaving a second services.exe behind.
    // Once, on a loaded machine, that first boot failed within seconds (not at the limit) while
    // the same test passed at once when run again: a failed boot is tried once more.
    if (!runWine({u"cmd"_s, u"/c"_s, u"exit"_s}, 240000) &&
        !runWine({u"cmd"_s, u"/c"_s, u"exit"_s}, 240000)) {
      error_ = u"creating the Wine prefix failed or hung"_s;
    }
  }

  void TearDown() override {
    if (server_.state() == QProcess::NotRunning) return;
    QProcess stop;
    stop.setProcessEnvironment(environment_);
    stop.start(server_.program(), {u"-k"_s});
    if (!stop.waitForFinished(20000)) stop.kill();
    if (!server_.waitForFinished(10000)) {
      server_.kill();
      server_.waitForFinished(5000);
    }
    // Whatever of this prefix outlived its wineserver (Wine passes the Unix environment, and
    // with it this prefix's path, to every process it starts).
    const QByteArray marker = "WINEPREFIX=" + environment_.value(u"WINEPREFIX"_s).toUtf8();
    for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      bool numeric = false;
      const pid_t pid = static_cast<pid_t>(entry.toLongLong(&numeric));
      QFile environ(u"/proc/"_s + entry + u"/environ"_s);
      if (!numeric || pid == ::getpid() || !environ.open(QIODevice::ReadOnly)) continue;
      if (environ.readAll().split('\0').contains(marker)) ::kill(pid, SIGKILL);
    }
  }

  bool available() const { return !wine_.isEmpty(); }
  const QString& error() const { return error_; }

  // Runs reg.exe and the refresh through Wine, with a generous but hard limit per command.
  std::shared_ptr<CommandRunner> runner() const {
    ProcessCommandRunner::Options options;
    options.limit = 60s;
    options.launcher = {wine_};
    options.environment = environment_;
    return std::make_shared<ProcessCommandRunner>(options);
  }

 private:
  bool runWine(const QStringList& arguments, int limitMs) {
    QProcess process;
    process.setProcessEnvironment(environment_);
    process.start(wine_, arguments);
    if (!process.waitForFinished(limitMs)) {
      process.kill();
      process.waitForFinished(5000);
      return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
  }

  QTemporaryDir home_;
  QString wine_;
  QProcessEnvironment environment_;
  QProcess server_;
  QString error_;
};

[[maybe_unused]] testing::Environment* const kWinePrefix =
    testing::AddGlobalTestEnvironment(new WinePrefix);

class RegWineTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!WinePrefix::instance->available()) GTEST_SKIP() << "wine64 is not installed";
    ASSERT_TRUE(WinePrefix::instance->error().isEmpty())
        << WinePrefix::instance->error().toStdString();
    runner_ = WinePrefix::instance->runner();
    // Start from a user without proxy values.
    reg({u"delete"_s, WindowsSystemProxy::kInternetSettingsKey, u"/v"_s, u"ProxyEnable"_s,
         u"/f"_s});
    reg({u"delete"_s, WindowsSystemProxy::kInternetSettingsKey, u"/v"_s, u"ProxyServer"_s,
         u"/f"_s});
  }

  NetworkSetupResult reg(QStringList arguments) const {
    return test::run(runNamed(runner_, std::move(arguments)));
  }
  static QCoro::Task<NetworkSetupResult> runNamed(std::shared_ptr<CommandRunner> runner,
                                                  QStringList arguments) {
    co_return co_await runReg(*runner, std::move(arguments));
  }
  void setUserProxy(const QString& enable, const QString& server) const {
    ASSERT_TRUE(reg({u"add"_s, WindowsSystemProxy::kInternetSettingsKey, u"/v"_s, u"ProxyEnable"_s,
                     u"/t"_s, u"REG_DWORD"_s, u"/d"_s, enable, u"/f"_s})
                    .ok);
    ASSERT_TRUE(reg({u"add"_s, WindowsSystemProxy::kInternetSettingsKey, u"/v"_s, u"ProxyServer"_s,
                     u"/t"_s, u"REG_SZ"_s, u"/d"_s, server, u"/f"_s})
                    .ok);
  }
  WindowsProxySnapshot current() const {
    return test::run(WindowsProxySnapshot::capture(*runner_));
  }
  NetworkSetupResult query(const QString& value) const {
    return reg({u"query"_s, WindowsSystemProxy::kInternetSettingsKey, u"/v"_s, value});
  }
  std::unique_ptr<WindowsSystemProxy> makeProxy() const {
    return std::make_unique<WindowsSystemProxy>(runner_,
                                                SystemProxySnapshotStore(preferences_.path()));
  }

  std::shared_ptr<CommandRunner> runner_;
  test::TempSettings preferences_;
};

const QString kOurs = u"http=127.0.0.1:7897;https=127.0.0.1:7897;socks=127.0.0.1:7897"_s;

TEST_F(RegWineTest, UserWithoutProxyGetsTheServerValueRemovedAgain) {
  EXPECT_FALSE(query(u"ProxyServer"_s).ok);
  auto proxy = makeProxy();
  EXPECT_EQ(test::run(proxy->enable(u"127.0.0.1"_s, 7897)), std::nullopt);
  EXPECT_EQ(current(), (WindowsProxySnapshot{true, kOurs, true}));
  EXPECT_TRUE(query(u"ProxyEnable"_s).standardOutput.contains(u"REG_DWORD    0x1"_s));

  test::run(proxy->restore());
  EXPECT_EQ(parseRegDword(query(u"ProxyEnable"_s).standardOutput), 0u);
  EXPECT_TRUE(query(u"ProxyEnable"_s).ok);  // written as 0, not removed
  const NetworkSetupResult server = query(u"ProxyServer"_s);
  EXPECT_FALSE(server.ok);
  EXPECT_TRUE(server.message().contains(u"Unable to find"_s)) << server.message().toStdString();
}

TEST_F(RegWineTest, UsersEarlierProxyComesBackExactly) {
  setUserProxy(u"1"_s, u"http=10.0.0.1:8080;https=10.0.0.1:8443"_s);
  auto proxy = makeProxy();
  EXPECT_EQ(test::run(proxy->enable(u"127.0.0.1"_s, 7897)), std::nullopt);
  EXPECT_EQ(current().proxyServer, kOurs);
  test::run(proxy->restore());
  EXPECT_EQ(current(),
            (WindowsProxySnapshot{true, u"http=10.0.0.1:8080;https=10.0.0.1:8443"_s, true}));
}

TEST_F(RegWineTest, KilledClientsChangeIsPutBackAtTheNextStart) {
  setUserProxy(u"0"_s, u"corp.example:3128"_s);
  auto killed = makeProxy();
  test::run(killed->enable(u"127.0.0.1"_s, 7897));
  killed.reset();
  EXPECT_EQ(current(), (WindowsProxySnapshot{true, kOurs, true}));

  test::run(makeProxy()->recoverPersistedSnapshot());
  EXPECT_EQ(current(), (WindowsProxySnapshot{false, u"corp.example:3128"_s, true}));
  EXPECT_FALSE(SystemProxySnapshotStore(preferences_.path()).load());
}

// The Run value holds the quoted program (a path with spaces) and the hidden flag, exactly, and
// goes again when the setting is turned off; turning it off twice is no error.
TEST_F(RegWineTest, StartAtLoginWritesAndRemovesTheRunValue) {
  const QString program = u"C:\\Program Files\\Nimbo Client\\nimbo_client.exe"_s;
  WindowsRunKey runKey(runner_, program);
  const auto runValue = [&] {
    return reg({u"query"_s, WindowsRunKey::kRunKey, u"/v"_s, WindowsRunKey::kValueName});
  };
  ASSERT_EQ(test::run(runKey.setEnabled(false)), QString());
  EXPECT_FALSE(test::run(runKey.isEnabled()));

  EXPECT_EQ(test::run(runKey.setEnabled(true)), QString());
  EXPECT_TRUE(test::run(runKey.isEnabled()));
  const NetworkSetupResult written = runValue();
  ASSERT_TRUE(written.ok) << written.message().toStdString();
  const QString expected = u"\"C:\\Program Files\\Nimbo Client\\nimbo_client.exe\" --hidden"_s;
  EXPECT_EQ(WindowsRunKey::commandLine(program), expected);
  EXPECT_TRUE(written.standardOutput.contains(u"REG_SZ    "_s + expected))
      << written.standardOutput.toStdString();

  EXPECT_EQ(test::run(runKey.setEnabled(false)), QString());
  EXPECT_FALSE(test::run(runKey.isEnabled()));
  EXPECT_FALSE(runValue().ok);
  EXPECT_EQ(test::run(runKey.setEnabled(false)), QString());
}

}  // namespace
}  // namespace nimbo
