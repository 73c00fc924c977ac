// GnomeSystemProxy against the real gsettings with its keyfile backend in a temporary
// XDG_CONFIG_HOME, so the machine's own settings are never read or written.
#include "system_proxy/gnome_system_proxy.h"

#include <gtest/gtest.h>

#include <QCoroTimer>
#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "program_run/command_runner.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"
#include "support/temp_settings.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

using Values = QMap<QString, QString>;  // "schema key" -> printed value

// The space divides schema from key, so "org.gnome.system.proxy.http host" becomes the two
// arguments that gsettings expects. current() reads exactly these keys, and the comparisons in the
// tests cover nothing else.
const QStringList kProxyKeys{
    u"org.gnome.system.proxy mode"_s,          u"org.gnome.system.proxy.http host"_s,
    u"org.gnome.system.proxy.http port"_s,     u"org.gnome.system.proxy.https host"_s,
    u"org.gnome.system.proxy.https port"_s,    u"org.gnome.system.proxy.socks host"_s,
    u"org.gnome.system.proxy.socks port"_s,    u"org.gnome.system.proxy ignore-hosts"_s,
    u"org.gnome.system.proxy autoconfig-url"_s};

// Each test gets its own configuration folder and preferences file. The environment variables are
// set in the test process, so the gsettings children started by the fixture and by the proxy
// inherit the same backend.
class GnomeSystemProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) GTEST_SKIP() << "no gsettings";
    ASSERT_TRUE(config_.isValid());
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qputenv("GSETTINGS_BACKEND", "keyfile");
    // Runs after the variables are set, and serves as a probe: listing the keys fails when the
    // schema is unknown.
    if (!gsettings({u"list-keys"_s, u"org.gnome.system.proxy"_s}).first) {
      GTEST_SKIP() << "gsettings-desktop-schemas is not installed";
    }
  }

  // The flag is true when the command ended within ten seconds with exit code 0. Trimming drops
  // the newline that gsettings prints, so the text compares directly with literals.
  static std::pair<bool, QString> gsettings(const QStringList& arguments) {
    QProcess process;
    process.start(u"gsettings"_s, arguments);
    const bool finished = process.waitForFinished(10000);
    return {finished && process.exitCode() == 0,
            QString::fromUtf8(process.readAllStandardOutput()).trimmed()};
  }
  // The value is in GVariant text form, so strings bring their own quotes: 'manual' is written
  // with them and 3128 without. A failed assertion here leaves this helper and marks the test
  // failed, but the calling test goes on.
  static void set(const QString& schemaKey, const QString& value) {
    ASSERT_TRUE(gsettings(QStringList{u"set"_s} + schemaKey.split(u' ') + QStringList{value}).first)
        << schemaKey.toStdString();
  }
  static Values current() {
    Values values;
    for (const QString& key : kProxyKeys) {
      // The success flag is dropped; a key that cannot be read appears as whatever was printed,
      // normally an empty string.
      values[key] = gsettings(QStringList{u"get"_s} + key.split(u' ')).second;
    }
    return values;
  }
  // Each proxy gets a new store on the same preferences file, so a second proxy can find the
  // snapshot that a first one left behind.
  std::unique_ptr<GnomeSystemProxy> makeProxy() const {
    return std::make_unique<GnomeSystemProxy>(nullptr,
                                              SystemProxySnapshotStore(preferences_.path()));
  }
  // Reads the file through a separate store, independent of what a proxy holds in memory.
  bool snapshotSaved() const {
    return SystemProxySnapshotStore(preferences_.path()).load().has_value();
  }

  QTemporaryDir config_;
  test::TempSettings preferences_;
};

// One starting state: the name becomes the test's suffix, and an empty list leaves the schema
// defaults in place.
struct EarlierSettings {
  const char* name;
  QList<std::pair<QString, QString>> values;
};

void PrintTo(const EarlierSettings& c, std::ostream* out) { *out << c.name; }

class GnomeRoundTrip : public GnomeSystemProxyTest,
                       public testing::WithParamInterface<EarlierSettings> {};

TEST_P(GnomeRoundTrip, EnableThenRestoreGivesBackTheEarlierSettings) {
  set(u"org.gnome.system.proxy ignore-hosts"_s, u"['localhost', '*.corp.example']"_s);
  for (const auto& [key, value] : GetParam().values) set(key, value);
  const Values before = current();

  auto proxy = makeProxy();
  EXPECT_EQ(test::run(proxy->enable(u"127.0.0.1"_s, 7897)), std::nullopt);
  // Starting from the earlier values means that keys not overwritten below, such as ignore-hosts
  // and autoconfig-url, must come through enable() unchanged.
  Values on = before;
  on[u"org.gnome.system.proxy mode"_s] = u"'manual'"_s;
  for (const QString& scheme : {u"http"_s, u"https"_s, u"socks"_s}) {
    on[u"org.gnome.system.proxy."_s + scheme + u" host"_s] = u"'127.0.0.1'"_s;
    on[u"org.gnome.system.proxy."_s + scheme + u" port"_s] = u"7897"_s;
  }
  EXPECT_EQ(current(), on);
  const std::optional<Json> saved = SystemProxySnapshotStore(preferences_.path()).load();
  // Fatal, because the next line dereferences the optional.
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)["backend"], "gnome");

  test::run(proxy->restore());
  EXPECT_EQ(current(), before);
  EXPECT_FALSE(snapshotSaved());
}

// "Manual" includes a host with an apostrophe, which gsettings prints in double quotes, so the
// saved text must survive being passed back as an argument. "Automatic" checks that the mode
// returns to 'auto' with its script address intact.
INSTANTIATE_TEST_SUITE_P(
    Earlier, GnomeRoundTrip,
    testing::Values(EarlierSettings{"None", {}},
                    EarlierSettings{
                        "Manual",
                        {{u"org.gnome.system.proxy mode"_s, u"'manual'"_s},
                         {u"org.gnome.system.proxy.http host"_s, u"'corp.example'"_s},
                         {u"org.gnome.system.proxy.http port"_s, u"3128"_s},
                         {u"org.gnome.system.proxy.https host"_s, u"\"it's.example\""_s},
                         {u"org.gnome.system.proxy.https port"_s, u"443"_s},
                         {u"org.gnome.system.proxy.socks host"_s, u"'socks.example'"_s},
                         {u"org.gnome.system.proxy.socks port"_s, u"1080"_s}}},
                    EarlierSettings{"Automatic",
                                    {{u"org.gnome.system.proxy mode"_s, u"'auto'"_s},
                                     {u"org.gnome.system.proxy autoconfig-url"_s,
                                      u"'http://wpad/wpad.dat'"_s}}}),
    [](const auto& info) { return std::string(info.param.name); });

// The real commands, each held back a while and counted, so that a stop can come at any point
// of a switch.
class SlowRunner : public CommandRunner {
 public:
  QCoro::Task<NetworkSetupResult> run(QString program, QStringList arguments) override {
    // Counted before the pause, so a test that waits on the count can act while the command is
    // announced but not yet run.
    ++started;
    co_await QCoro::sleepFor(std::chrono::milliseconds(30));
    co_return co_await real_.run(std::move(program), std::move(arguments));
  }
  int started = 0;

 private:
  ProcessCommandRunner real_;
};

// A stop (quit, sign-out, the end of the session) while the connect is still switching the
// proxy on: whichever command the switch has reached, the user's own settings are what is left,
// and no record of a change remains to be repaired.
TEST_F(GnomeSystemProxyTest, AStopDuringTheSwitchOnLeavesTheUsersSettings) {
  set(u"org.gnome.system.proxy mode"_s, u"'auto'"_s);
  set(u"org.gnome.system.proxy autoconfig-url"_s, u"'http://wpad/wpad.dat'"_s);
  const Values before = current();
  // The loop has no fixed end, so it follows the number of commands that enable() needs. If that
  // were 12, rounds 1 to 12 would stop midway, and round 13 would find enable() finished, check a
  // plain restore and break.
  for (int stopAfter = 1;; ++stopAfter) {
    // A new runner for each round starts the count at zero again.
    auto runner = std::make_shared<SlowRunner>();
    GnomeSystemProxy proxy(runner, SystemProxySnapshotStore(preferences_.path()));
    bool enabled = false;
    auto enable = [&]() -> QCoro::Task<> {
      co_await proxy.enable(u"127.0.0.1"_s, 7897);
      enabled = true;
    }();
    ASSERT_TRUE(QTest::qWaitFor([&] { return enabled || runner->started >= stopAfter; }, 10000));
    // Noted before restore(), since enable() may finish while that runs and would then look as if
    // it had never been interrupted.
    const bool stoppedMidway = !enabled;
    test::run(proxy.restore());
    // enable() is run to its end before the checks, so a write it makes after the restore would
    // show up in current().
    test::run(std::move(enable));
    EXPECT_EQ(current(), before) << "stopped after command " << stopAfter;
    EXPECT_FALSE(snapshotSaved()) << "stopped after command " << stopAfter;
    EXPECT_FALSE(proxy.applied());
    if (!stoppedMidway) break;
  }
}

// The exit path restores while the core's own exit handler may already be restoring: whoever
// comes second must still return only once the settings are back.
TEST_F(GnomeSystemProxyTest, RestoreDuringARestoreReturnsOnceTheSettingsAreBack) {
  set(u"org.gnome.system.proxy mode"_s, u"'auto'"_s);
  const Values before = current();
  auto proxy = makeProxy();
  ASSERT_EQ(test::run(proxy->enable(u"127.0.0.1"_s, 7897)), std::nullopt);

  // The returned task is still pending here, so the next line starts a second restore() in the
  // middle of this one.
  QCoro::Task<> first = proxy->restore();  // runs until its first gsettings command
  test::run(proxy->restore());
  // Checked before the first task is awaited; a second restore() that returned too early would be
  // caught here.
  EXPECT_EQ(current(), before);
  EXPECT_FALSE(snapshotSaved());
  // Lets the first restore() finish while the proxy it works on still exists.
  test::run(std::move(first));
}

TEST_F(GnomeSystemProxyTest, NextClientPutsBackWhatAKilledOneChanged) {
  set(u"org.gnome.system.proxy mode"_s, u"'manual'"_s);
  set(u"org.gnome.system.proxy.http host"_s, u"'corp.example'"_s);
  const Values before = current();

  auto killed = makeProxy();
  EXPECT_EQ(test::run(killed->enable(u"127.0.0.1"_s, 7897)), std::nullopt);
  killed.reset();  // the client died without restoring
  // Proves that destroying the proxy did not restore anything, without which the recovery below
  // would have nothing to show.
  EXPECT_NE(current(), before);

  // The new proxy has no memory of the change, so the saved snapshot is its source for the earlier
  // values. The temporary lives until run() returns.
  test::run(makeProxy()->recoverPersistedSnapshot());
  EXPECT_EQ(current(), before);
  EXPECT_FALSE(snapshotSaved());
}

TEST_F(GnomeSystemProxyTest, RecoveryKeepsWhatTheUserChangedSince) {
  auto killed = makeProxy();
  test::run(killed->enable(u"127.0.0.1"_s, 7897));
  killed.reset();
  set(u"org.gnome.system.proxy mode"_s, u"'none'"_s);
  const Values changed = current();

  test::run(makeProxy()->recoverPersistedSnapshot());
  EXPECT_EQ(current(), changed);
  EXPECT_FALSE(snapshotSaved());
}

TEST_F(GnomeSystemProxyTest, ReconnectAfterAKilledClientKeepsTheFirstSnapshot) {
  const Values before = current();
  auto killed = makeProxy();
  test::run(killed->enable(u"127.0.0.1"_s, 7897));
  killed.reset();

  auto next = makeProxy();
  test::run(next->enable(u"127.0.0.1"_s, 7897));
  test::run(next->restore());
  EXPECT_EQ(current(), before);
}

TEST_F(GnomeSystemProxyTest, UnwritableSettingsGiveAWarningAndChangeNothing) {
  // The keyfile cannot be created below a regular file: gsettings reads defaults but every
  // write fails with "The key is not writable".
  QFile blocker(config_.filePath(u"blocker"_s));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  // The next test's SetUp() points the variable at a usable folder again.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker.fileName() + u"/config"_s));

  auto proxy = makeProxy();
  const std::optional<QString> warning = test::run(proxy->enable(u"127.0.0.1"_s, 7897));
  ASSERT_TRUE(warning);
  // The fixed opening tells the user that sing-box is running but the proxy is not switched on;
  // the reason given by gsettings must follow, as the next check shows.
  EXPECT_TRUE(warning->startsWith(u"sing-box 已启动，但系统代理未能自动打开："_s));
  EXPECT_TRUE(warning->contains(u"not writable"_s)) << warning->toStdString();
  EXPECT_FALSE(proxy->holdsSnapshot());
  EXPECT_FALSE(snapshotSaved());
  // restore() must also complete when there is no snapshot to put back.
  test::run(proxy->restore());
}

TEST_F(GnomeSystemProxyTest, MissingSchemasGiveAWarningWithoutWriting) {
  QTemporaryDir empty;
  const QByteArray dataDirs = qgetenv("XDG_DATA_DIRS");
  // Both search paths lead to an empty folder, so gsettings finds no schemas while enable() runs.
  qputenv("GSETTINGS_SCHEMA_DIR", QFile::encodeName(empty.path()));
  qputenv("XDG_DATA_DIRS", QFile::encodeName(empty.path()));
  auto proxy = makeProxy();
  const std::optional<QString> warning = test::run(proxy->enable(u"127.0.0.1"_s, 7897));
  // The environment is put back before the assertions, so a failing one cannot leave later tests
  // without schemas.
  qunsetenv("GSETTINGS_SCHEMA_DIR");
  // qgetenv() returns an empty array for an unset variable, so unset and empty are both put back
  // as unset.
  if (dataDirs.isEmpty()) {
    qunsetenv("XDG_DATA_DIRS");
  } else {
    qputenv("XDG_DATA_DIRS", dataDirs);
  }
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->startsWith(u"sing-box 已启动，但系统代理未能自动打开："_s))
      << warning->toStdString();
  EXPECT_FALSE(snapshotSaved());
  // Needs the schemas again, which is why it comes after the environment is restored.
  EXPECT_EQ(current()[u"org.gnome.system.proxy mode"_s], u"'none'");
}

}  // namespace
}  // namespace nimbo
