// `nimbo connect` as a real child process with the stand-in core on 127.0.0.1:7897: traffic
// goes through the local proxy while it runs, an end request (SIGINT, SIGTERM) stops the core
// and puts the system proxy back (real gsettings with the keyfile backend in a temporary
// folder), and the failures on the way are reported with the client's texts.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>

#include "cli_harness.h"
#include "support/task_runner.h"
#include "support/testbed_service.h"
#include "tunnel/fake_system_tools.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kPassword = u"correct horse 1"_s;

QString fromPath(const tunnel_test::fs::path& path) {
  return QString::fromStdString(path.string());
}

// Answers every HTTP request on a loopback port with "hello".
class HelloServer {
 public:
  HelloServer() {
    EXPECT_TRUE(server_.listen(QHostAddress::LocalHost, 0));
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
          if (!socket->readAll().contains("\r\n\r\n")) return;
          socket->write("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
          socket->disconnectFromHost();
        });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
      }
    });
  }
  QString url() const { return u"http://127.0.0.1:%1/hello"_s.arg(server_.serverPort()); }

 private:
  QTcpServer server_;
};

// A request the way curl -x http://127.0.0.1:7897 makes it.
QCoro::Task<QString> fetchThroughLocalProxy(QString url) {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, 7897));
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(5000);
  std::unique_ptr<QNetworkReply> reply(co_await manager.get(request));
  if (reply->error() != QNetworkReply::NoError) co_return u"error: "_s + reply->errorString();
  co_return QString::fromUtf8(reply->readAll());
}

// Waits until a process that is not our child has ended, or the bound has passed: its pidfd
// becomes readable when it ends.
void waitForExit(qint64 pid, const QDeadlineTimer& bound) {
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return;  // already gone
  pollfd watch{fd, POLLIN, 0};
  while (!bound.hasExpired() && ::poll(&watch, 1, static_cast<int>(bound.remainingTime())) < 0 &&
         errno == EINTR) {
  }
  ::close(fd);
}

// Process ids of the cores that run a configuration from below folder.
QList<qint64> coresRunningFrom(const QString& folder) {
  QList<qint64> pids;
  const QByteArray prefix = QFile::encodeName(folder) + '/';
  for (const QFileInfo& entry : QDir(u"/proc"_s).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool number = false;
    const qint64 pid = entry.fileName().toLongLong(&number);
    QFile cmdline(entry.filePath() + u"/cmdline"_s);
    if (!number || !cmdline.open(QIODevice::ReadOnly)) continue;
    const QList<QByteArray> argv = cmdline.readAll().split('\0');
    if (argv.size() >= 4 && argv[1] == "run" && argv[2] == "-c" && argv[3].startsWith(prefix)) {
      pids << pid;
    }
  }
  return pids;
}

struct ConnectCase {
  const char* name;
  int signalNumber;
  bool json;
  // The GNOME proxy switch (gsettings, keyfile backend) instead of an unknown desktop.
  bool gnome;
  QStringList choices;
  // Connect with --node and the service's second node.
  bool chooseNode;
};

void PrintTo(const ConnectCase& c, std::ostream* os) { *os << c.name; }

class CliConnectTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testbed.running());
    if (qEnvironmentVariableIsEmpty("NIMBO_STANDIN_CORE")) GTEST_SKIP() << "no stand-in core";
  }

  void TearDown() override {
    if (process_ && process_->state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
      process_->waitForFinished(30000);
    }
    for (const qint64 pid : coresRunningFrom(cli.tempDir())) {
      ADD_FAILURE() << "a core was left running: " << pid;
      ::kill(static_cast<pid_t>(pid), SIGKILL);
    }
    EXPECT_EQ(QDir(cli.tempDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList())
        << "a configuration folder was left behind";
  }

  void signIn(const QString& email) {
    const auto reply =
        testbed.control(u"/testbed/accounts"_s, Json{{"email", email.toStdString()},
                                                     {"password", kPassword.toStdString()},
                                                     {"verified", true}});
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
    const CliResult login = cli.run({u"login"_s, u"--email"_s, email, u"--password-stdin"_s,
                                     u"--base-url"_s, testbed.baseUrl()},
                                    kPassword.toUtf8() + "\n");
    ASSERT_EQ(login.exitCode, 0) << login;
  }

  bool useGnome() {
    if (QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) return false;
    cli.setEnv(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
    cli.setEnv(u"GSETTINGS_BACKEND"_s, u"keyfile"_s);
    return gsettings(u"mode"_s) == u"'none'";
  }

  QString gsettings(const QString& key, const QString& schema = u"org.gnome.system.proxy"_s) const {
    QProcess process;
    process.setProcessEnvironment(cli.environment());
    process.start(u"gsettings"_s, {u"get"_s, schema, key});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  void startConnect(const QStringList& arguments) {
    process_ = cli.start(QStringList{u"connect"_s} + arguments);
  }

  // Reads standard output until a line satisfies done; false when the program ended first. Each
  // wait returns as soon as output arrives or the program ends; the bound only keeps a hung
  // program from holding the suite.
  bool waitForLine(const std::function<bool(const QString&)>& done, int boundMs = 60000) {
    const QDeadlineTimer bound(boundMs);
    for (;;) {
      while (process_->canReadLine()) {
        const QString line = QString::fromUtf8(process_->readLine()).trimmed();
        lines_ << line;
        if (done(line)) return true;
      }
      if (process_->state() == QProcess::NotRunning || bound.hasExpired()) return false;
      process_->waitForReadyRead(static_cast<int>(bound.remainingTime()));
    }
  }

  // The exit code after the end request, with the rest of the output read.
  int stop(int signalNumber) {
    ::kill(static_cast<pid_t>(process_->processId()), signalNumber);
    return finish();
  }

  int finish(int timeoutMs = 30000) {
    EXPECT_TRUE(process_->waitForFinished(timeoutMs)) << "nimbo did not end";
    for (const QByteArray& line : process_->readAllStandardOutput().split('\n')) {
      if (!line.trimmed().isEmpty()) lines_ << QString::fromUtf8(line).trimmed();
    }
    errors_ = QString::fromUtf8(process_->readAllStandardError());
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
  }

  std::string transcript() const {
    return (lines_.join(u'\n') + u"\nstderr: "_s + errors_).toStdString();
  }

  TestbedService testbed;
  CliHarness cli;
  std::unique_ptr<QProcess> process_;
  QStringList lines_;
  QString errors_;
};

class CliConnectRunTest : public CliConnectTest, public testing::WithParamInterface<ConnectCase> {};

TEST_P(CliConnectRunTest, CarriesTrafficUntilAskedToEndThenCleansUp) {
  const ConnectCase& param = GetParam();
  signIn(u"connect@example.com"_s);
  const bool gnome = param.gnome && useGnome();
  if (param.gnome && !gnome) GTEST_SKIP() << "gsettings with the GNOME proxy schema is missing";

  QStringList arguments = param.choices;
  QString chosen;
  if (param.chooseNode) {
    const Json nodes = cli.run({u"nodes"_s, u"--no-measure"_s, u"--json"_s}).json();
    ASSERT_GE(nodes.size(), 2u);
    chosen = QString::fromStdString(nodes[1]["tag"].get<std::string>());
    arguments << u"--node"_s << chosen;
  }
  if (param.json) arguments << u"--json"_s;
  HelloServer server;
  startConnect(arguments);

  const auto connectedLine = [&](const QString& line) {
    if (!param.json) return line.startsWith(u"已连接"_s);
    const Json event = Json::parse(line.toStdString(), nullptr, false);
    return event.is_object() && event.value("event", "") == "connection" &&
           event["connection"].value("status", "") == "connected";
  };
  ASSERT_TRUE(waitForLine(connectedLine)) << transcript();
  if (!chosen.isEmpty()) {
    EXPECT_TRUE(lines_.last().contains(chosen)) << transcript();
  }

  EXPECT_EQ(run(fetchThroughLocalProxy(server.url())), u"hello");
  const QList<qint64> cores = coresRunningFrom(cli.tempDir());
  EXPECT_EQ(cores.size(), 1) << transcript();
  if (gnome) {
    EXPECT_EQ(gsettings(u"mode"_s), u"'manual'");
    EXPECT_EQ(gsettings(u"host"_s, u"org.gnome.system.proxy.http"_s), u"'127.0.0.1'");
    EXPECT_EQ(gsettings(u"port"_s, u"org.gnome.system.proxy.http"_s), u"7897");
  }

  EXPECT_EQ(stop(param.signalNumber), 0) << transcript();
  for (const qint64 pid : cores) EXPECT_NE(::kill(static_cast<pid_t>(pid), 0), 0) << "core ended";
  EXPECT_TRUE(coresRunningFrom(cli.tempDir()).isEmpty());
  if (gnome) {
    EXPECT_EQ(gsettings(u"mode"_s), u"'none'") << "system proxy put back";
  }
  EXPECT_TRUE(run(fetchThroughLocalProxy(server.url())).startsWith(u"error"));
  if (param.json) {
    const Json last = Json::parse(lines_.last().toStdString(), nullptr, false);
    EXPECT_EQ(last["connection"]["status"], "disconnected") << transcript();
  } else {
    EXPECT_EQ(lines_.last(), u"未连接"_s) << transcript();
  }

  // The choices of the command line were stored.
  const Json session = cli.run({u"status"_s, u"--json"_s}).json()["session"];
  if (param.choices.contains(u"global"_s)) {
    EXPECT_EQ(session["routingMode"], "global");
  }
  if (!chosen.isEmpty()) {
    EXPECT_EQ(session["nodeSelectionMode"], "manual");
    EXPECT_EQ(session["selectedNodeTag"], chosen.toStdString());
  }
  EXPECT_EQ(cli.run({u"logout"_s}).exitCode, 0);
  EXPECT_EQ(cli.run({u"status"_s, u"--json"_s}).json()["session"]["signedIn"], false);
}

INSTANTIATE_TEST_SUITE_P(
    EndRequests, CliConnectRunTest,
    testing::Values(ConnectCase{"InterruptOnGnome",
                                SIGINT,
                                false,
                                true,
                                {u"--routing"_s, u"global"_s, u"--smart"_s},
                                false},
                    ConnectCase{"TerminateWithJsonEvents", SIGTERM, true, false, {}, true},
                    ConnectCase{"HangupOnGnome", SIGHUP, false, true, {}, false}),
    [](const testing::TestParamInfo<ConnectCase>& info) { return std::string(info.param.name); });

// A client killed while connected gets no chance to clean up: its core must not keep the local
// port, and the next connect puts the user's proxy settings back and connects.
TEST_F(CliConnectTest, AKilledClientTakesItsCoreAlongAndTheNextConnectWorks) {
  signIn(u"killed@example.com"_s);
  const bool gnome = useGnome();
  HelloServer server;
  startConnect({u"--smart"_s});
  ASSERT_TRUE(waitForLine([](const QString& line) { return line.startsWith(u"已连接"_s); }))
      << transcript();
  ASSERT_EQ(coresRunningFrom(cli.tempDir()).size(), 1) << transcript();

  const QList<qint64> cores = coresRunningFrom(cli.tempDir());
  ::kill(static_cast<pid_t>(process_->processId()), SIGKILL);
  ASSERT_TRUE(process_->waitForFinished(10000));
  // The core goes with its client, within a second.
  const QDeadlineTimer second(1000);
  for (const qint64 pid : cores) waitForExit(pid, second);
  EXPECT_TRUE(coresRunningFrom(cli.tempDir()).isEmpty()) << "the core outlived its client";
  if (gnome) {
    EXPECT_EQ(gsettings(u"mode"_s), u"'manual'") << "nothing put the settings back yet";
  }

  lines_.clear();
  startConnect({});
  ASSERT_TRUE(waitForLine([](const QString& line) { return line.startsWith(u"已连接"_s); }))
      << transcript();
  EXPECT_EQ(run(fetchThroughLocalProxy(server.url())), u"hello");
  EXPECT_EQ(stop(SIGINT), 0) << transcript();
  if (gnome) {
    EXPECT_EQ(gsettings(u"mode"_s), u"'none'") << "the user's own settings are back";
  }
}

TEST_F(CliConnectTest, ACoreThatFailsToStartIsReportedAndTheChoiceKept) {
  signIn(u"failing@example.com"_s);
  const bool gnome = useGnome();
  const Json nodes = cli.run({u"nodes"_s, u"--no-measure"_s, u"--json"_s}).json();
  ASSERT_FALSE(nodes.empty());
  const QString tag = QString::fromStdString(nodes[0]["tag"].get<std::string>());
  cli.setEnv(u"NIMBO_STANDIN_EXIT_CODE"_s, u"1"_s);

  const CliResult result = cli.run({u"connect"_s, u"--node"_s, tag});
  EXPECT_EQ(result.exitCode, 1) << result;
  EXPECT_TRUE(result.err.startsWith(u"sing-box core 启动失败："_s)) << result;
  EXPECT_TRUE(result.out.endsWith(u"未连接\n"_s)) << result;
  if (gnome) {
    EXPECT_EQ(gsettings(u"mode"_s), u"'none'");
  }
  const Json session = cli.run({u"status"_s, u"--json"_s}).json()["session"];
  EXPECT_EQ(session["nodeSelectionMode"], "manual");
  EXPECT_EQ(session["selectedNodeTag"], tag.toStdString());
}

TEST_F(CliConnectTest, ACoreThatDiesWhileConnectedEndsTheCommand) {
  signIn(u"dying@example.com"_s);
  const bool gnome = useGnome();
  cli.setEnv(u"NIMBO_STANDIN_EXIT_CODE"_s, u"3"_s);
  cli.setEnv(u"NIMBO_STANDIN_EXIT_AFTER_MS"_s, u"2500"_s);
  startConnect({});
  ASSERT_TRUE(waitForLine([](const QString& line) { return line.startsWith(u"已连接"_s); }))
      << transcript();
  EXPECT_EQ(finish(), 1) << transcript();
  EXPECT_TRUE(errors_.startsWith(u"代理核心已退出。"_s)) << transcript();
  if (gnome) {
    EXPECT_EQ(gsettings(u"mode"_s), u"'none'");
  }
}

// TUN mode goes through the tunnel channel handler in-process. Here no tunnel service listens
// on the (temporary) endpoint and none can be installed (the service program does not lie beside
// nimbo), so the start fails with the service's error and the handed-over file is removed again.
TEST_F(CliConnectTest, TunModeWithoutATunnelServiceReportsTheServiceError) {
  const QDir programDir = QFileInfo(qEnvironmentVariable("NIMBO_CLI_PROGRAM")).dir();
  if (QFileInfo::exists(programDir.filePath(u"nimbo_tunnel_service"_s))) {
    GTEST_SKIP() << "a tunnel service program lies beside nimbo: the connect would install it";
  }
  signIn(u"tun@example.com"_s);
  const CliResult result = cli.run({u"connect"_s, u"--mode"_s, u"native_tunnel"_s});
  EXPECT_EQ(result.exitCode, 1) << result;
  // The service here is the systemd one; nothing speaks of Windows or its elevation prompt.
  EXPECT_TRUE(result.err.startsWith(u"systemd 隧道服务不可用："_s)) << result;
  EXPECT_FALSE(result.err.contains(u"Windows"_s) || result.err.contains(u"UAC"_s)) << result;
  EXPECT_TRUE(result.out.endsWith(u"未连接\n"_s)) << result;
  EXPECT_EQ(cli.run({u"status"_s, u"--json"_s}).json()["session"]["connectionMode"],
            "native_tunnel");
  EXPECT_FALSE(QFile::exists(cli.cacheHome() + u"/NimboClient/sing-box-config.json"_s));

  const CliResult diagnose = cli.run({u"diagnose"_s, u"--json"_s});
  EXPECT_EQ(diagnose.exitCode, 1) << diagnose;
  EXPECT_EQ(diagnose.json()["connectionMode"], "native_tunnel");
  EXPECT_EQ(diagnose.json()["available"], false);
}

// The whole TUN path from the command line: nimbo lies in an installation beside the tunnel
// service (console mode on a temporary socket, the fakes of systemctl and pkexec first on PATH so
// nothing of this machine is touched) and its core; the service runs the core until nimbo is told
// to end, and nimbo stops it on the way out.
TEST_F(CliConnectTest, TunModeRunsTheCoreInTheTunnelServiceUntilInterrupted) {
  using namespace tunnel_test;
  if (StandinCoreProgram().empty() || ServiceProgram().empty()) {
    GTEST_SKIP() << "the stand-in core or the tunnel service is not built";
  }
  TempDir temp;
  const Installation installation(temp.path() / "inst", CorePlace::vendor);
  const fs::path program = installation.folder / "nimbo";
  fs::copy_file(qEnvironmentVariable("NIMBO_CLI_PROGRAM").toStdString(), program);
  const FakeSystemTools tools(temp.path());
  ConsoleService service(installation, temp.path(),
                         {"NIMBO_STANDIN_RECORD=" + (temp.path() / "record.jsonl").string(),
                          "NIMBO_TUNNEL_CORE_ENV=NIMBO_STANDIN_RECORD"});
  ASSERT_TRUE(service.start()) << service.serviceLog();

  ScopedEnv env;
  tools.activate(env, service.socket(), service.dataFolder());
  for (const char* name : {"PATH", "NIMBO_FAKE_SYSTEM_STATE", "NIMBO_SYSTEMD_UNIT_DIR",
                           "NIMBO_TUNNEL_SOCKET", "NIMBO_TUNNEL_DATA_DIR"}) {
    cli.setEnv(QString::fromLatin1(name), qEnvironmentVariable(name));
  }
  cli.setProgram(fromPath(program));
  signIn(u"tun-ok@example.com"_s);

  startConnect({u"--mode"_s, u"native_tunnel"_s});
  ASSERT_TRUE(waitForLine([](const QString& line) { return line.startsWith(u"已连接"_s); }))
      << transcript() << "\nservice: " << service.serviceLog();
  EXPECT_EQ(service.cores().size(), 1u) << service.serviceLog();
  EXPECT_EQ(Json::parse(ReadFile(service.configCopy()))["inbounds"][0]["type"], "tun");
  EXPECT_TRUE(tools.pkexecCalls().empty()) << "the running service needed no installation";

  EXPECT_EQ(stop(SIGINT), 0) << transcript();
  EXPECT_TRUE(service.cores().empty()) << service.serviceLog();
  EXPECT_EQ(lines_.last(), u"未连接"_s) << transcript();
  EXPECT_FALSE(QFile::exists(cli.cacheHome() + u"/NimboClient/sing-box-config.json"_s));
}

// Without a core program the user reads where the core is looked for, not a connection failure.
TEST_F(CliConnectTest, AMissingCoreProgramIsReportedAsSuch) {
  signIn(u"nocore@example.com"_s);
  cli.setEnv(u"SING_BOX_PATH"_s, cli.tempDir() + u"/../no-such-folder/sing-box"_s);
  const CliResult result = cli.run({u"connect"_s});
  EXPECT_EQ(result.exitCode, 1) << result;
  EXPECT_TRUE(result.err.startsWith(u"未找到 sing-box core。"_s)) << result;
  EXPECT_TRUE(result.out.endsWith(u"未连接\n"_s)) << result;
}

}  // namespace
}  // namespace nimbo::test
