// KdeSystemProxy against the real kreadconfig5/kwriteconfig5 in a temporary XDG_CONFIG_HOME, with
// a private session bus that carries the reparse signal KIO listens for.
#include "system_proxy/kde_system_proxy.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include "support/qt_printers.h"
#include "support/task_runner.h"
#include "support/temp_settings.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

using Entries = QMap<QString, std::optional<QString>>;  // key -> value, none when absent

// The entries that current() reads and compares. NoProxyFor is included to show that enable()
// leaves it alone.
const QStringList kKeys{u"ProxyType"_s, u"httpProxy"_s, u"httpsProxy"_s, u"socksProxy"_s,
                        u"NoProxyFor"_s};

// A dbus-daemon of our own for the whole program, and dbus-monitor on it standing in for a KIO
// worker in another program. The client library finds the bus through DBUS_SESSION_BUS_ADDRESS,
// exactly as it finds a desktop's bus (and keeps its connection for the rest of the program).
class SessionBus : public testing::Environment {
 public:
  // GoogleTest owns the environment object; this pointer is how the tests reach it.
  static inline SessionBus* instance = nullptr;

  void SetUp() override {
    instance = this;
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"dbus-monitor"_s).isEmpty()) {
      // Not a failure: without these programs monitoring() stays false, and the tests skip their
      // signal checks but still compare the configuration.
      return;
    }
    daemon_.start(u"dbus-daemon"_s,
                  {u"--session"_s, u"--nofork"_s, u"--nopidfile"_s, u"--print-address=1"_s,
                   u"--address=unix:path="_s + dir_.filePath(u"bus"_s)});
    // The daemon prints its address on standard output, so the first readable line is the one to
    // hand on to the client library and the monitor.
    if (!daemon_.waitForReadyRead(10000)) return;
    const QString address = QString::fromUtf8(daemon_.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    // The match rule keeps other bus traffic out of the output that is counted below.
    monitor_.start(u"dbus-monitor"_s,
                   {u"--address"_s, address, u"type='signal',interface='org.kde.KIO.Scheduler'"_s});
    monitor_.waitForStarted(5000);
  }
  void TearDown() override {
    // The monitor goes first because it is a client of the daemon.
    for (QProcess* process : {&monitor_, &daemon_}) {
      process->kill();
      process->waitForFinished(5000);
    }
  }

  bool monitoring() const { return monitor_.state() == QProcess::Running; }
  // The reparse signals the monitor has printed so far, waiting a while for at least wanted.
  int reparseSignalsAtLeast(int wanted) {
    QDeadlineTimer deadline(5000);
    // seen_ is a running total for the whole program, not for one test. Asking for 0 returns it at
    // once, which gives a test its baseline; a higher number waits up to five seconds.
    while (seen_ < wanted && !deadline.hasExpired()) {
      monitor_.waitForReadyRead(100);
      seen_ += QString::fromUtf8(monitor_.readAll()).count(u"member=reparseSlaveConfiguration"_s);
    }
    return seen_;
  }

 private:
  QTemporaryDir dir_;
  QProcess daemon_;
  QProcess monitor_;
  int seen_ = 0;
};

// Initialized before main() runs, so the environment is registered before RUN_ALL_TESTS() and set
// up ahead of the first test. GoogleTest deletes the object.
[[maybe_unused]] testing::Environment* const kSessionBus =
    testing::AddGlobalTestEnvironment(new SessionBus);

class KdeSystemProxyTest : public testing::Test {
 protected:
  void SetUp() override {
    if (QStandardPaths::findExecutable(u"kwriteconfig5"_s).isEmpty() ||
        QStandardPaths::findExecutable(u"kreadconfig5"_s).isEmpty()) {
      GTEST_SKIP() << "kwriteconfig5/kreadconfig5 (libkf5config-bin) are not installed";
    }
    ASSERT_TRUE(config_.isValid());
    // Child processes inherit this, so the fixture's tools and those started by the proxy share
    // one temporary configuration.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
  }

  static QString kde(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    QString output = QString::fromUtf8(process.readAllStandardOutput());
    // Removes just the newline added by the tool; trimming would also lose spaces that belong to
    // the value.
    if (output.endsWith(u'\n')) output.chop(1);
    return output;
  }
  static QStringList group(const QString& key) {
    return {u"--file"_s, u"kioslaverc"_s, u"--group"_s, u"Proxy Settings"_s, u"--key"_s, key};
  }
  static void write(const QString& key, const QString& value) {
    kde(u"kwriteconfig5"_s, group(key) + QStringList{u"--"_s, value});
  }
  static Entries current() {
    Entries entries;
    for (const QString& key : kKeys) {
      // The default is printed for a missing key, which tells it apart from an empty one: "ABSENT"
      // becomes nullopt, while empty output becomes an empty string.
      const QString value =
          kde(u"kreadconfig5"_s, group(key) + QStringList{u"--default"_s, u"ABSENT"_s});
      entries[key] = value == u"ABSENT" ? std::nullopt : std::optional<QString>(value);
    }
    return entries;
  }
  std::unique_ptr<KdeSystemProxy> makeProxy() const {
    return std::make_unique<KdeSystemProxy>(5, nullptr,
                                            SystemProxySnapshotStore(preferences_.path()));
  }
  bool snapshotSaved() const {
    return SystemProxySnapshotStore(preferences_.path()).load().has_value();
  }

  QTemporaryDir config_;
  test::TempSettings preferences_;
};

// One starting state, written before the proxy is enabled; keys left out stay absent from the
// file.
struct EarlierEntries {
  const char* name;
  QList<std::pair<QString, QString>> entries;
};

void PrintTo(const EarlierEntries& c, std::ostream* out) { *out << c.name; }

class KdeRoundTrip : public KdeSystemProxyTest,
                     public testing::WithParamInterface<EarlierEntries> {};

TEST_P(KdeRoundTrip, EnableThenRestoreGivesBackTheEarlierEntries) {
  for (const auto& [key, value] : GetParam().entries) write(key, value);
  const Entries before = current();
  SessionBus& bus = *SessionBus::instance;
  // The baseline for both signal checks: if it is 3, the total must reach at least 4 after
  // enable() and 5 after restore().
  const int signalsBefore = bus.reparseSignalsAtLeast(0);

  auto proxy = makeProxy();
  EXPECT_EQ(test::run(proxy->enable(u"127.0.0.1"_s, 7897)), std::nullopt);
  // Copied from the earlier state, so NoProxyFor must stay as it was, whether set or absent.
  Entries on = before;
  on[u"ProxyType"_s] = u"1"_s;
  // The stored form puts a space, not a colon, between address and port. The https entry also uses
  // the http scheme, since that names how the proxy itself is reached.
  on[u"httpProxy"_s] = u"http://127.0.0.1 7897"_s;
  on[u"httpsProxy"_s] = u"http://127.0.0.1 7897"_s;
  on[u"socksProxy"_s] = u"socks://127.0.0.1 7897"_s;
  EXPECT_EQ(current(), on);
  EXPECT_TRUE(snapshotSaved());
  if (bus.monitoring()) {
    // At least, not exactly, because further signals do no harm.
    EXPECT_GE(bus.reparseSignalsAtLeast(signalsBefore + 1), signalsBefore + 1);
  }

  test::run(proxy->restore());
  // Entries that were absent must be absent again, so writing empty strings in their place would
  // fail here.
  EXPECT_EQ(current(), before);
  EXPECT_FALSE(snapshotSaved());
  if (bus.monitoring()) {
    EXPECT_GE(bus.reparseSignalsAtLeast(signalsBefore + 2), signalsBefore + 2);
  }
}

// "Manual" has no httpsProxy, which enable() adds and restore() must remove, and a value with a
// leading dash that could pass for an option. "ScriptWithEmptyEntry" has an httpsProxy that is
// present but empty and must come back that way.
INSTANTIATE_TEST_SUITE_P(
    Earlier, KdeRoundTrip,
    testing::Values(EarlierEntries{"Nothing", {}},
                    EarlierEntries{"Manual",
                                   {{u"ProxyType"_s, u"1"_s},
                                    {u"httpProxy"_s, u"http://corp.example 3128"_s},
                                    {u"socksProxy"_s, u"-socks://odd 1080"_s},
                                    {u"NoProxyFor"_s, u"localhost,.corp.example"_s}}},
                    EarlierEntries{"ScriptWithEmptyEntry",
                                   {{u"ProxyType"_s, u"2"_s}, {u"httpsProxy"_s, QString()}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(KdeSystemProxyTest, NextClientPutsBackWhatAKilledOneChanged) {
  write(u"ProxyType"_s, u"0"_s);
  const Entries before = current();
  auto killed = makeProxy();
  test::run(killed->enable(u"127.0.0.1"_s, 7897));
  // Dropping the proxy without restore() stands for a client that was killed; the check below
  // confirms that its settings stay behind.
  killed.reset();
  EXPECT_NE(current(), before);

  // A new proxy on the same preferences file, so the earlier entries have to come from the saved
  // snapshot.
  test::run(makeProxy()->recoverPersistedSnapshot());
  EXPECT_EQ(current(), before);
  EXPECT_FALSE(snapshotSaved());
}

TEST_F(KdeSystemProxyTest, UnwritableConfigurationGivesAWarningAndChangesNothing) {
  QFile blocker(config_.filePath(u"blocker"_s));
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  // No folder can be created below a regular file, so the configuration cannot be written there.
  qputenv("XDG_CONFIG_HOME", QFile::encodeName(blocker.fileName() + u"/config"_s));
  auto proxy = makeProxy();
  const std::optional<QString> warning = test::run(proxy->enable(u"127.0.0.1"_s, 7897));
  ASSERT_TRUE(warning);
  EXPECT_TRUE(warning->startsWith(u"sing-box 已启动，但系统代理未能自动打开："_s))
      << warning->toStdString();
  // After a failed switch nothing may be held in memory or on disk, or a later restore or recovery
  // would act on a change that never took place.
  EXPECT_FALSE(proxy->holdsSnapshot());
  EXPECT_FALSE(snapshotSaved());
}

}  // namespace
}  // namespace nimbo
