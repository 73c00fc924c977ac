// ProcessSingBoxController with the stand-in core as a real child process on 127.0.0.1:7897 and
// the real gsettings (keyfile backend in a temporary folder) as the system proxy. Every case
// runs with its own TMPDIR, so a leftover configuration folder is seen.
#include "core/process_sing_box_controller.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <QCoroNetworkReply>
#include <QCoroTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include "core/sing_box_core_exception.h"
#include "program_run/process_errors.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"
#include "support/temp_settings.h"
#include "system_proxy/gnome_system_proxy.h"
#include "system_proxy/unsupported_system_proxy.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Runs the controller through starts, stops, refusals and crashes, and judges it by what is left
// outside it: the child process, the configuration folder, the proxy mode gsettings reports and
// the saved proxy snapshot. The fixture redirects the environment, which the core and gsettings
// inherit, so a NIMBO_STANDIN_ switch has to be set before start. Tests then call makeController
// and either start it or collect the error through startFailure. TearDown stops whatever still
// runs and checks that no folder remains. The port is fixed, so two of these cases cannot run side
// by side on one machine. An empty path here skips the fixture's tests.
const QString kStandinCore = qEnvironmentVariable("NIMBO_STANDIN_CORE");

// Both inbounds have to be gone from the file the controller writes, replaced by a single one on
// port 7897. Of the four outbounds only the vmess and trojan entries are nodes, hence the count of
// 2 in the start result. The selector's default differs from its first entry, so a test can tell
// which of them a fallback uses.
const Json kConfig = Json::parse(R"({
  "log": {"level": "info"},
  "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"]},
               {"type": "socks", "tag": "old", "listen": "127.0.0.1", "listen_port": 1089}],
  "outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["HK-01", "JP-01"], "default": "JP-01"},
    {"type": "vmess", "tag": "HK-01", "server": "hk.example", "server_port": 443},
    {"type": "trojan", "tag": "JP-01", "server": "jp.example", "server_port": 443},
    {"type": "direct", "tag": "direct"}
  ],
  "route": {"rules": [], "final": "proxy"}
})");

// Answers every request on a loopback port with "hello".
class HelloServer {
 public:
  HelloServer() {
    // Port 0 lets the system pick a free port; url() reads the chosen one back.
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          // Nothing is answered until a read contains the blank line that ends the request header.
          if (!socket->readAll().contains("\r\n\r\n")) return;
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
          // Closes only after the pending bytes are written, so the answer is not cut short.
          socket->disconnectFromHost();
        });
        // The server owns its sockets until it is destroyed; this frees each one as soon as its
        // connection ends.
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString url() const { return u"http://127.0.0.1:%1/hello"_s.arg(server_.serverPort()); }

 private:
  QTcpServer server_;
};

// A client that is told to use the local proxy, as a browser following the system setting is.
QCoro::Task<QString> fetchThroughLocalProxy(QString url, QNetworkProxy::ProxyType type) {
  // The arguments are taken by value because the coroutine is suspended during the request and a
  // reference could outlive what it refers to.
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy(type, u"127.0.0.1"_s, 7897));
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(5000);
  // Declared after the manager, which is the reply's parent, so the reply is destroyed first and
  // is not deleted twice.
  std::unique_ptr<QNetworkReply> reply(co_await manager.get(request));
  // A failure comes back as text beginning with "error", which the caller can compare, rather than
  // as an exception.
  if (reply->error() != QNetworkReply::NoError) co_return u"error: "_s + reply->errorString();
  co_return QString::fromUtf8(reply->readAll());
}

// Asks in a new process, so the answer is the stored setting and not something cached in the test.
// The tool prints strings with their quotes, which is why callers compare with 'manual' or 'none',
// quotes included. If it cannot run, the result is empty and matches neither.
QString gsettingsGet(const QString& schema, const QString& key) {
  QProcess process;
  process.start(u"gsettings"_s, {u"get"_s, schema, key});
  process.waitForFinished(10000);
  return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Signal 0 only asks whether the process exists. The check for a positive id matters because 0 and
// negative values address process groups. A child that has exited but has not been reaped still
// counts as alive, so false also shows that it was collected.
bool processAlive(qint64 pid) { return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) == 0; }

class ProcessControllerTest : public testing::Test {
 protected:
  void SetUp() override {
    if (kStandinCore.isEmpty()) GTEST_SKIP() << "the stand-in core is not part of this build";
    if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) GTEST_SKIP() << "no gsettings";
    ASSERT_TRUE(temp_.isValid() && config_.isValid());
    // The temporary folders were created with the fixture, before this change, so they lie outside
    // the folder that is inspected later. Child processes inherit all three variables, which keeps
    // gsettings away from the user's real settings.
    savedTmpDir_ = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(temp_.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config_.path()));
    qputenv("GSETTINGS_BACKEND", "keyfile");
  }

  void TearDown() override {
    // Has to come before the environment is put back, because restoring the proxy needs the
    // redirected settings. Tests that stopped the controller themselves reach this as a second
    // stop, which must do no harm.
    if (controller_) test::run(controller_->stop());
    controller_.reset();
    // Each switch a test sets has to be listed here, or it would reach the cores of later tests in
    // the same process.
    for (const char* name :
         {"NIMBO_STANDIN_OUTPUT", "NIMBO_STANDIN_OUTPUT_BYTES", "NIMBO_STANDIN_EXIT_CODE",
          "NIMBO_STANDIN_EXIT_AFTER_MS", "NIMBO_STANDIN_INVALID_UTF8", "NIMBO_STANDIN_CHECK_COLOR",
          "NIMBO_STANDIN_KILL_DELAY_MS"}) {
      qunsetenv(name);
    }
    // No case may leave a configuration folder behind.
    EXPECT_EQ(QDir(temp_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    if (savedTmpDir_.isEmpty()) {
      qunsetenv("TMPDIR");
    } else {
      qputenv("TMPDIR", savedTmpDir_);
    }
  }

  // Builds the controller but starts nothing. Without a proxy of its own a test gets the GNOME
  // one, with its snapshot kept in the temporary preferences. The fixture owns the controller, so
  // the returned reference ends with controller_.reset() or with another call.
  ProcessSingBoxController& makeController(QString corePath = kStandinCore,
                                           std::unique_ptr<DesktopSystemProxy> proxy = nullptr) {
    if (!proxy) {
      proxy = std::make_unique<GnomeSystemProxy>(nullptr,
                                                 SystemProxySnapshotStore(preferences_.path()));
    }
    controller_ = std::make_unique<ProcessSingBoxController>(
        std::move(proxy), ProcessSingBoxController::Options{std::move(corePath)});
    return *controller_;
  }

  // Runs a start that is expected to fail and hands back its error for inspection. Other exception
  // types pass through and fail the test. If start succeeds, the code "none" is returned so that
  // the caller's comparisons fail too; ADD_FAILURE is used because FAIL cannot stand in a function
  // that returns a value.
  SingBoxCoreException startFailure(ProcessSingBoxController& controller, const Json& config) {
    try {
      test::run(controller.start(config, u"JP-01"_s));
    } catch (const SingBoxCoreException& error) {
      return error;
    }
    ADD_FAILURE() << "start succeeded";
    return SingBoxCoreException(u"none"_s);
  }

  QString proxyMode() const { return gsettingsGet(u"org.gnome.system.proxy"_s, u"mode"_s); }
  // Reads through a new store on the same path, so it sees what was saved and not what the
  // controller holds in memory.
  bool snapshotSaved() const {
    return SystemProxySnapshotStore(preferences_.path()).load().has_value();
  }

  QTemporaryDir temp_;
  QTemporaryDir config_;
  test::TempSettings preferences_;
  QByteArray savedTmpDir_;
  // Declared last and so destroyed first, while the folders and preferences it uses still exist.
  std::unique_ptr<ProcessSingBoxController> controller_;
};

TEST_F(ProcessControllerTest, RunsTheLocalProxyAndStopCleansUp) {
  HelloServer server;
  auto& controller = makeController();
  const SingBoxStartResult result = test::run(controller.start(kConfig, u"JP-01"_s));
  EXPECT_EQ(result, (SingBoxStartResult{u"JP-01"_s, 2, u"GNOME 系统代理模式"_s, std::nullopt}));

  ASSERT_TRUE(controller.configDirectory());
  const QFileInfo folder(*controller.configDirectory());
  EXPECT_EQ(folder.absolutePath(), QDir(temp_.path()).absolutePath());
  EXPECT_TRUE(folder.fileName().startsWith(u"nimbo_client_sing_box_"_s));
  // Longer than the bare prefix, so a unique ending was added.
  EXPECT_GT(folder.fileName().size(), QStringLiteral("nimbo_client_sing_box_").size());
  struct stat status {};
  ASSERT_EQ(::stat(QFile::encodeName(folder.filePath()).constData(), &status), 0);
  // Only the owner may enter the folder, which holds the full node configuration.
  EXPECT_EQ(status.st_mode & 0777, 0700u);

  QFile written(folder.filePath() + u"/config.json"_s);
  ASSERT_TRUE(written.open(QIODevice::ReadOnly));
  const QByteArray text = written.readAll();
  const Json config = Json::parse(text.toStdString());
  // Parsing and writing again with an indent of two must give the same bytes, which fixes the
  // layout of the file.
  EXPECT_EQ(text.toStdString(), config.dump(2));
  // Compared as text, so the order of the keys counts as well as their values.
  EXPECT_EQ(config["inbounds"].dump(),
            R"([{"type":"mixed","tag":"mixed-in","listen":"127.0.0.1","listen_port":7897}])");

  EXPECT_EQ(test::run(fetchThroughLocalProxy(server.url(), QNetworkProxy::HttpProxy)), u"hello");
  // The same port serves both kinds of client, because the one inbound is of type "mixed".
  EXPECT_EQ(test::run(fetchThroughLocalProxy(server.url(), QNetworkProxy::Socks5Proxy)), u"hello");
  EXPECT_EQ(proxyMode(), u"'manual'");
  EXPECT_TRUE(snapshotSaved());
  EXPECT_EQ(test::run(controller.probeNativeStatus()), NativeTunnelState::connected);
  EXPECT_TRUE(controller.recentLogs().contains(u"sing-box started"_s))
      << controller.recentLogs().toStdString();

  // Taken before stop, since the controller no longer has a process to name afterwards.
  const qint64 pid = controller.processId();
  ASSERT_TRUE(processAlive(pid));
  test::run(controller.stop());
  EXPECT_FALSE(processAlive(pid));
  EXPECT_FALSE(folder.exists());
  EXPECT_EQ(proxyMode(), u"'none'");
  EXPECT_FALSE(snapshotSaved());
  EXPECT_EQ(test::run(controller.probeNativeStatus()), NativeTunnelState::disconnected);
  EXPECT_TRUE(test::run(fetchThroughLocalProxy(server.url(), QNetworkProxy::HttpProxy))
                  .startsWith(u"error"));
}

TEST_F(ProcessControllerTest, ASecondStartReplacesTheFirst) {
  auto& controller = makeController();
  test::run(controller.start(kConfig, u"JP-01"_s));
  const qint64 firstPid = controller.processId();
  const QString firstFolder = *controller.configDirectory();
  // There is no stop in between: both cores need the same port, so start itself has to end the
  // first one before the second can listen. "gone" is not among the nodes, and the fallback is
  // HK-01, the first node, not JP-01, the selector's default.
  const SingBoxStartResult second = test::run(controller.start(kConfig, u"gone"_s));
  EXPECT_EQ(second.activeNode, u"HK-01");
  EXPECT_FALSE(processAlive(firstPid));
  EXPECT_FALSE(QFileInfo::exists(firstFolder));
  EXPECT_NE(controller.processId(), firstPid);
}

TEST_F(ProcessControllerTest, InvalidConfigurationFailsWithTheCleanedCheckText) {
  qputenv("NIMBO_STANDIN_CHECK_COLOR", "1");
  Json config = kConfig;
  // The added outbound is what the core's own check rejects, so the failure comes before the proxy
  // is touched. The check text is coloured, and the expectations below need it without escape
  // characters and with FATAL at its very start.
  config["outbounds"].push_back(Json{{"type", "dns"}, {"tag", "dns-out"}});
  auto& controller = makeController();
  const SingBoxCoreException error = startFailure(controller, config);
  EXPECT_EQ(error.code(), u"sing_box_config_invalid");
  const QString detail = error.detail().value_or(QString());
  EXPECT_TRUE(detail.startsWith(u"FATAL[0000] decode config at "_s)) << detail.toStdString();
  EXPECT_TRUE(detail.contains(u"dns outbound is deprecated"_s)) << detail.toStdString();
  EXPECT_FALSE(detail.contains(u'\x1B'));
  // The keyfile starts out empty, so 'none' is the schema's default.
  EXPECT_EQ(proxyMode(), u"'none'");
}

// One way for the core to exit during the start watch: the switches that cause it and the failure
// detail expected from it.
struct EarlyExit {
  const char* name;
  QList<std::pair<const char*, QByteArray>> switches;
  // The failure detail begins with this text, and its length lies between the two sizes.
  QString detailStart;
  qsizetype minimumSize;
  qsizetype maximumSize;
};

void PrintTo(const EarlyExit& c, std::ostream* out) { *out << c.name; }

class ProcessControllerEarlyExit : public ProcessControllerTest,
                                   public testing::WithParamInterface<EarlyExit> {};

TEST_P(ProcessControllerEarlyExit, FailsWithTheFirstOutputAndLeavesNothing) {
  for (const auto& [name, value] : GetParam().switches) qputenv(name, value);
  auto& controller = makeController();
  const SingBoxCoreException error = startFailure(controller, kConfig);
  EXPECT_EQ(error.code(), u"sing_box_start_failed");
  const QString detail = error.detail().value_or(QString());
  EXPECT_TRUE(detail.startsWith(GetParam().detailStart)) << detail.left(200).toStdString();
  EXPECT_GE(detail.size(), GetParam().minimumSize);
  EXPECT_LE(detail.size(), GetParam().maximumSize);
  // The folder is already removed and forgotten when the exception arrives; the caller does not
  // have to call stop.
  EXPECT_FALSE(controller.configDirectory());
  EXPECT_EQ(test::run(controller.probeNativeStatus()), NativeTunnelState::disconnected);
  EXPECT_EQ(proxyMode(), u"'none'");
  EXPECT_FALSE(snapshotSaved());
}

// A silent core is described by its exit code, and "exit code 3" has 11 characters. A core that
// printed something is described by that text instead: 38 characters, a line feed and "bye" make
// 42. For the flood the upper bound exceeds 6000 because a line begun below the cap is kept whole.
INSTANTIATE_TEST_SUITE_P(
    Cores, ProcessControllerEarlyExit,
    testing::Values(
        EarlyExit{"Silent", {{"NIMBO_STANDIN_EXIT_CODE", "3"}}, u"exit code 3"_s, 11, 11},
        EarlyExit{"Complaint",
                  {{"NIMBO_STANDIN_EXIT_CODE", "1"},
                   {"NIMBO_STANDIN_OUTPUT", "FATAL[0000] start service: port in use\\nbye"}},
                  u"FATAL[0000] start service: port in use\nbye"_s,
                  42,
                  42},
        // Megabytes of output: only the first lines up to the cap are kept, and the client
        // keeps reading so the core is never stuck on a full pipe.
        EarlyExit{"Flood",
                  {{"NIMBO_STANDIN_EXIT_CODE", "1"},
                   {"NIMBO_STANDIN_OUTPUT", "first line\\n"},
                   {"NIMBO_STANDIN_OUTPUT_BYTES", "5000000"}},
                  u"first line\n"_s,
                  5900,
                  6000 + CoreLogBuffer::kMaxLineBytes}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ProcessControllerTest, InvalidUtf8BecomesReplacementCharacters) {
  qputenv("NIMBO_STANDIN_EXIT_CODE", "1");
  qputenv("NIMBO_STANDIN_INVALID_UTF8", "1");
  auto& controller = makeController();
  EXPECT_TRUE(startFailure(controller, kConfig).detail().value_or(QString()).contains(u'\uFFFD'));
}

TEST_F(ProcessControllerTest, MissingProgramFailsInTheCheck) {
  auto& controller = makeController(temp_.path() + u"/../no-such-dir/sing-box"_s);
  const SingBoxCoreException error = startFailure(controller, kConfig);
  EXPECT_EQ(error.code(), u"sing_box_binary_not_found");
  EXPECT_FALSE(error.detail().value_or(QString()).isEmpty());
  EXPECT_FALSE(controller.configDirectory());
  // Diagnosing reports the same problem as a result instead of throwing.
  const SingBoxDiagnostics diagnostics = test::run(controller.diagnose());
  EXPECT_FALSE(diagnostics.available);
  EXPECT_FALSE(diagnostics.error.value_or(QString()).isEmpty());
}

TEST_F(ProcessControllerTest, ProgramThatCannotBeStartedAfterItsCheck) {
  // Passes its check, then takes away its own execute permission: the run cannot start.
  QTemporaryDir bin;
  const QString script = bin.filePath(u"sing-box"_s);
  QFile file(script);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // The script is called three times. For "version" it prints an accepted version, for the check
  // it removes its own execute permission and succeeds, and the third call, the actual run, is
  // then refused by the system.
  file.write(
      "#!/bin/sh\n"
      "if [ \"$1\" = version ]; then echo 'sing-box version 1.12.0'; exit 0; fi\n"
      "chmod -x \"$0\"\nexit 0\n");
  // Closed before use, because the system refuses to execute a file that is still open for
  // writing.
  file.close();
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

  auto& controller = makeController(script);
  const SingBoxCoreException error = startFailure(controller, kConfig);
  EXPECT_EQ(error.code(), u"sing_box_binary_not_found");
  // The first letter is left out so that either capitalisation matches.
  EXPECT_TRUE(error.detail().value_or(QString()).contains(u"ermission denied"_s))
      << error.detail().value_or(QString()).toStdString();
  EXPECT_EQ(proxyMode(), u"'none'");
}

// A program that cannot be the core is refused before anything is written or started, with a
// text that names it and says what was found; the system proxy is left as it was.
struct UnusableCore {
  const char* name;
  const char* script;  // the program's text; nullptr: no file at all
  QFile::Permissions permissions;
  const char* code;
  const char* detail;  // a part of the detail after the path
};

void PrintTo(const UnusableCore& c, std::ostream* os) { *os << c.name; }

constexpr QFile::Permissions kOwnerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;

// Each row breaks one condition and keeps the others where it can. NotExecutable and
// WritableByOthers would print a good version, so only their permissions can refuse them.
// FailingProgram prints a good version too, so its exit code has to count. TooOld prints several
// lines, of which only the version appears in the message; 1.11.15 is refused because its minor
// number 11 is below 12.
const UnusableCore kUnusableCores[] = {
    {"Missing", nullptr, kOwnerOnly, "sing_box_binary_not_found", ": no such file"},
    {"NotExecutable", "#!/bin/sh\necho 'sing-box version 1.12.0'\n",
     QFile::ReadOwner | QFile::WriteOwner, "sing_box_binary_unusable", " is not executable"},
    {"WritableByOthers", "#!/bin/sh\necho 'sing-box version 1.12.0'\n",
     kOwnerOnly | QFile::WriteOther | QFile::ExeOther, "sing_box_binary_unusable",
     " may be changed by other users"},
    {"AnotherProgram", "#!/bin/sh\necho 'Python 3.11.2'\n", kOwnerOnly, "sing_box_binary_unusable",
     " is not sing-box: \"version\" printed \"Python 3.11.2\""},
    {"SilentProgram", "#!/bin/sh\nexit 0\n", kOwnerOnly, "sing_box_binary_unusable",
     " is not sing-box: \"version\" printed nothing"},
    {"FailingProgram", "#!/bin/sh\necho 'sing-box version 1.12.0'\nexit 2\n", kOwnerOnly,
     "sing_box_binary_unusable", " is not sing-box"},
    {"TooOld", "#!/bin/sh\nprintf 'sing-box version 1.11.15\\n\\nTags: x\\n'\n", kOwnerOnly,
     "sing_box_binary_unusable", " is sing-box 1.11.15; the client needs 1.12 or later"},
};

class UnusableCoreTest : public ProcessControllerTest,
                         public testing::WithParamInterface<UnusableCore> {};

TEST_P(UnusableCoreTest, IsRefusedBeforeAnythingStarts) {
  const UnusableCore& param = GetParam();
  QTemporaryDir bin;
  const QString program = bin.filePath(u"sing-box"_s);
  if (param.script) {
    QFile file(program);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(param.script);
    file.close();
    ASSERT_TRUE(file.setPermissions(param.permissions));
  }
  auto& controller = makeController(program);
  const SingBoxCoreException error = startFailure(controller, kConfig);
  EXPECT_EQ(error.code(), QString::fromLatin1(param.code));
  // The detail has to begin with the full path, so a user can tell which file is meant.
  EXPECT_TRUE(
      error.detail().value_or(QString()).startsWith(program + QString::fromUtf8(param.detail)))
      << error.detail().value_or(QString()).toStdString();
  EXPECT_FALSE(controller.configDirectory());
  // Zero means that no core process was started; the "version" call does not count as one.
  EXPECT_EQ(controller.processId(), 0);
  EXPECT_EQ(proxyMode(), u"'none'");
  EXPECT_FALSE(snapshotSaved());
  EXPECT_FALSE(test::run(controller.diagnose()).available);
}

INSTANTIATE_TEST_SUITE_P(Programs, UnusableCoreTest, testing::ValuesIn(kUnusableCores),
                         [](const testing::TestParamInfo<UnusableCore>& info) {
                           return std::string(info.param.name);
                         });

// Only absolute places below the program's own folder are searched: a core planted in the
// current directory (or its parents) is never picked, nor one that another user may replace.
TEST(CoreLookup, LooksOnlyBelowTheProgramFolderAndSkipsUnsafeCandidates) {
  QTemporaryDir root;
  ASSERT_TRUE(root.isValid());
  const QString relative =
      u"vendor/sing-box/"_s + currentTargetDirectory() + u'/' + coreProgramName();
  const QString bin = root.filePath(u"app/bin"_s);
  ASSERT_TRUE(QDir().mkpath(bin));
  // A failed assertion in here leaves only the lambda, not the test. The planted text prints no
  // version, so the lookup is expected to choose by the file and its permissions alone.
  const auto plant = [](const QString& path, QFile::Permissions permissions) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("#!/bin/sh\n");
    file.close();
    ASSERT_TRUE(file.setPermissions(permissions));
  };
  // Planted where the old search looked: the current directory and its parent.
  const QString previous = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(bin));
  // First of the candidates, but writable by others. The next file, directly under app, is usable
  // but is not a candidate. Only the one under share is both, so it has to win although it comes
  // last in the list.
  plant(bin + u"/"_s + relative, kOwnerOnly | QFile::WriteOther);
  plant(root.filePath(u"app/"_s) + relative, kOwnerOnly);
  const QString shared = root.filePath(u"app/share/nimbo-client/"_s) + relative;
  plant(shared, kOwnerOnly);

  const QStringList candidates = bundledBinaryCandidates(bin);
  for (const QString& candidate : candidates) {
    EXPECT_TRUE(QFileInfo(candidate).isAbsolute()) << candidate.toStdString();
  }
  EXPECT_EQ(test::run(resolveSingBoxBinary(QString(), bin)), shared)
      << "the writable one beside the program is skipped, the parent's never looked at";
  // Now the writable file is the only candidate that exists.
  ASSERT_TRUE(QFile::remove(shared));
  EXPECT_EQ(test::run(resolveSingBoxBinary(QString(), bin)), bin + u"/"_s + relative)
      << "without a usable one the existing one is named, so its problem is reported";
  // A configured path wins over the search. It is trimmed and returned although nothing was
  // planted there.
  EXPECT_EQ(test::run(resolveSingBoxBinary(u"  /fixed/sing-box \n"_s, bin)), u"/fixed/sing-box");
  ASSERT_TRUE(QDir::setCurrent(previous));
}

// What a process has written so far, from /proc/PID/io; -1 when it cannot be read.
qint64 BytesWritten(qint64 pid) {
  QFile io(QStringLiteral("/proc/%1/io").arg(pid));
  if (!io.open(QIODevice::ReadOnly)) return -1;
  for (const QByteArray& line : io.readAll().split('\n')) {
    // The label is 6 characters long, so "wchar: 5000123" gives 5000123. The counter covers all
    // bytes passed to write calls, not just those sent to the log.
    if (line.startsWith("wchar:")) return line.mid(6).trimmed().toLongLong();
  }
  return -1;
}

TEST_F(ProcessControllerTest, NoisyCoreNeitherBlocksNorGrowsTheLog) {
  qputenv("NIMBO_STANDIN_OUTPUT_BYTES", "5000000");
  auto& controller = makeController();
  test::run(controller.start(kConfig, u"JP-01"_s));
  const qint64 pid = controller.processId();
  // The core gets all its noise out only if the client keeps draining the pipe.
  EXPECT_TRUE(QTest::qWaitFor([&] { return BytesWritten(pid) >= 5000000; }, 60000))
      << "the core wrote " << BytesWritten(pid) << " bytes";
  // The log stays near its cap although about five million bytes were read; the extra allowance is
  // for the last line, which may start just below 6000.
  EXPECT_LE(controller.recentLogs().size(), 6000 + CoreLogBuffer::kMaxLineBytes);
  test::run(controller.stop());
  EXPECT_FALSE(processAlive(pid));
}

TEST_F(ProcessControllerTest, CoreIgnoringTerminationIsStillStopped) {
  // 600000 ms is ten minutes, so the process can be gone when stop returns only if stop goes on to
  // end it by force.
  qputenv("NIMBO_STANDIN_KILL_DELAY_MS", "600000");
  auto& controller = makeController();
  test::run(controller.start(kConfig, u"JP-01"_s));
  const qint64 pid = controller.processId();
  test::run(controller.stop());
  EXPECT_FALSE(processAlive(pid));
}

TEST_F(ProcessControllerTest, CoreDyingWhileRunningPutsTheSystemProxyBack) {
  qputenv("NIMBO_STANDIN_EXIT_CODE", "1");
  qputenv("NIMBO_STANDIN_EXIT_AFTER_MS", "3000");
  auto& controller = makeController();
  int ended = 0;
  QObject::connect(&controller, &SingBoxController::coreEnded, [&ended] { ++ended; });
  // The core outlives the start watch and the system proxy is switched on ...
  EXPECT_EQ(test::run(controller.start(kConfig, u"JP-01"_s)).modeLabel, u"GNOME 系统代理模式");
  EXPECT_EQ(test::run(controller.probeNativeStatus()), NativeTunnelState::connected);
  // ... and when it dies, the system no longer points at a port nobody serves, the controller
  // says so, and its status is no connection any more.
  QDeadlineTimer deadline(20000);
  // The proxy mode, the snapshot and the signal change one after another while events are handled,
  // so the loop waits for all three. If one does not change within 20 seconds, the checks below
  // name it.
  while ((proxyMode() != u"'none'" || snapshotSaved() || ended == 0) && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 200);
  }
  EXPECT_EQ(proxyMode(), u"'none'");
  EXPECT_FALSE(snapshotSaved());
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(test::run(controller.probeNativeStatus()), NativeTunnelState::disconnected);
  // A stop of the ended core is no second ending.
  test::run(controller.stop());
  EXPECT_EQ(ended, 1);
}

// A system proxy that takes its time to switch on, as a slow desktop settings service does.
class SlowSystemProxy : public DesktopSystemProxy {
 public:
  SlowSystemProxy(std::unique_ptr<DesktopSystemProxy> inner, std::chrono::milliseconds delay)
      : inner_(std::move(inner)), delay_(delay) {}
  QCoro::Task<std::optional<QString>> enable(QString host, int port) override {
    // Waits without blocking the event loop, so the controller can notice the core's exit during
    // the delay.
    co_await QCoro::sleepFor(delay_);
    co_return co_await inner_->enable(std::move(host), port);
  }
  QCoro::Task<> restore() override { return inner_->restore(); }
  QCoro::Task<> recoverPersistedSnapshot() override { return inner_->recoverPersistedSnapshot(); }
  QString modeLabel() const override { return inner_->modeLabel(); }

 private:
  std::unique_ptr<DesktopSystemProxy> inner_;
  std::chrono::milliseconds delay_;
};

TEST_F(ProcessControllerTest, CoreDyingWhileTheSystemProxyIsSwitchedOnFailsTheStart) {
  // The core outlives the start watch, then dies while the system proxy is being switched on.
  qputenv("NIMBO_STANDIN_OUTPUT", "FATAL[0001] start service: listener closed\n");
  qputenv("NIMBO_STANDIN_EXIT_CODE", "1");
  // The moment has to fall after the start watch and before the proxy is on. The 2000 ms delay
  // keeps that window open: a core that exits at 1200 ms is gone well before enable returns.
  qputenv("NIMBO_STANDIN_EXIT_AFTER_MS", "1200");
  auto& controller = makeController(
      kStandinCore,
      std::make_unique<SlowSystemProxy>(std::make_unique<GnomeSystemProxy>(
                                            nullptr, SystemProxySnapshotStore(preferences_.path())),
                                        std::chrono::milliseconds(2000)));
  const SingBoxCoreException failure = startFailure(controller, kConfig);
  EXPECT_EQ(failure.code(), u"sing_box_start_failed");
  const QString detail = failure.detail().value_or(QString());
  // The core's own output explains the failure, although the exit came after the watch.
  EXPECT_TRUE(detail.contains(u"listener closed"_s)) << detail.toStdString();
  // Nothing is left pointing at the port, and nothing counts as running.
  EXPECT_EQ(proxyMode(), u"'none'");
  EXPECT_FALSE(snapshotSaved());
  EXPECT_EQ(test::run(controller.probeNativeStatus()), NativeTunnelState::disconnected);
}

TEST_F(ProcessControllerTest, DroppedControllerLeavesNoCoreNorFolderAndTheNextStartRecovers) {
  auto& controller = makeController();
  test::run(controller.start(kConfig, u"JP-01"_s));
  // Both values are copied now, because the reference is no longer valid after the reset.
  const qint64 pid = controller.processId();
  const QString folder = *controller.configDirectory();
  controller_.reset();  // the client quits while connected
  QDeadlineTimer deadline(5000);
  // The process may end a little after the controller is gone, and handling events lets Qt collect
  // it.
  while (processAlive(pid) && !deadline.hasExpired()) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  }
  EXPECT_FALSE(processAlive(pid));
  EXPECT_FALSE(QFileInfo::exists(folder));
  // The system proxy could not be put back without waiting; the next start does it.
  EXPECT_EQ(proxyMode(), u"'manual'");
  // A new proxy object shares nothing with the dropped one except the snapshot on disk, which has
  // to be enough to put the old mode back.
  test::run(GnomeSystemProxy(nullptr, SystemProxySnapshotStore(preferences_.path()))
                .recoverPersistedSnapshot());
  EXPECT_EQ(proxyMode(), u"'none'");
  EXPECT_FALSE(snapshotSaved());
}

TEST_F(ProcessControllerTest, UnsupportedDesktopRunsWithAWarning) {
  auto& controller =
      makeController(kStandinCore, std::make_unique<UnsupportedSystemProxy>(u"XFCE"_s));
  const SingBoxStartResult result = test::run(controller.start(kConfig, u"JP-01"_s));
  EXPECT_EQ(result.modeLabel, u"本地代理模式");
  // An unsupported desktop does not fail the start. The warning names the desktop and ends with
  // the address the local proxy listens on.
  ASSERT_TRUE(result.warning);
  EXPECT_TRUE(result.warning->startsWith(u"sing-box 已启动，但当前桌面环境（XFCE）不支持"_s));
  EXPECT_TRUE(result.warning->endsWith(u"127.0.0.1:7897"_s));
}

TEST_F(ProcessControllerTest, DiagnoseAndVersion) {
  auto& controller = makeController();
  EXPECT_EQ(controller.recentLogs(), u"暂无 sing-box 运行日志。");
  // Works without a start before it; the version 1.12.99 meets the minimum of 1.12.
  EXPECT_EQ(test::run(controller.diagnose()), (SingBoxDiagnostics{true, std::nullopt}));
  EXPECT_EQ(test::run(readSingBoxVersion(kStandinCore)), u"sing-box version 1.12.99-standin");
  // Called directly, the version reader throws the process error itself, not the
  // SingBoxCoreException that start gives.
  EXPECT_THROW(test::run(readSingBoxVersion(temp_.path() + u"/missing"_s)), ProcessRunError);
}

}  // namespace
}  // namespace nimbo
