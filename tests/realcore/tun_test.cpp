// TUN mode end to end with the real core, in network namespaces this test makes:
//
//   client namespace (the test, nimbo, the tunnel service in console mode, the testbed)
//      vethC 10.200.1.1  --  vethN 10.200.1.2   node namespace (a real proxy server, and the
//                                                domestic resolver 223.5.5.5 on its loopback)
//                           vethO 198.51.100.1  --  vethT 198.51.100.80   target namespace
//
// The client's default route leads to the node namespace, which forwards nothing: the target
// can be reached only through the proxy server. `nimbo connect --mode native_tunnel` makes the
// tunnel service run the real core with the TUN inbound the client writes; then a plain request
// from the client namespace reaches the target through the TUN interface and the node, a DNS
// query for the service's own domain is answered by the domestic resolver, one for any other
// name never reaches it, and after the disconnect the interface and its routes are gone and the
// target is unreachable again.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include "../cli/cli_harness.h"
#include "real_core.h"
#include "support/task_runner.h"
#include "support/testbed_service.h"
#include "tunnel/fake_system_tools.h"
#include "tunnel/tunnel_fixture.h"

namespace nimbo::realcore_test {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::CliHarness;
using test::CliResult;
using test::TestbedService;
namespace fs = std::filesystem;

const QString kPassword = u"correct horse 1"_s;
constexpr char kNodeAddress[] = "10.200.1.2";
constexpr int kNodePort = 8388;
constexpr char kTargetAddress[] = "198.51.100.80";
constexpr char kNodeOuterAddress[] = "198.51.100.1";

// Runs a command, true when it exits 0; its output goes to the test's log on failure.
bool sh(const QString& command) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(u"sh"_s, {u"-c"_s, command});
  const bool done = process.waitForFinished(30000) && process.exitCode() == 0;
  if (!done) {
    ADD_FAILURE() << command.toStdString() << ": " << process.readAll().toStdString();
  }
  return done;
}

QString output(const QString& command) {
  QProcess process;
  process.setProcessChannelMode(QProcess::MergedChannels);
  process.start(u"sh"_s, {u"-c"_s, command});
  process.waitForFinished(30000);
  return QString::fromUtf8(process.readAll());
}

// Opens a socket inside another network namespace (by its name under /run/netns): the thread
// that makes it enters the namespace, the socket stays there.
int socketIn(const QString& ns, int type) {
  int fd = -1;
  std::thread([&] {
    const int nsFd = ::open(("/run/netns/" + ns.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
    if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) return;
    ::close(nsFd);
    fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  }).join();
  return fd;
}

bool bindTo(int fd, const char* address, int port) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, address, &local.sin_addr);
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  return ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0;
}

// The target: answers every HTTP request with the address it came from.
class Target {
 public:
  explicit Target(const QString& ns) {
    fd_ = socketIn(ns, SOCK_STREAM);
    if (fd_ < 0 || !bindTo(fd_, kTargetAddress, 80) || ::listen(fd_, 16) != 0 ||
        ::pipe(wake_) != 0) {
      ADD_FAILURE() << "the target cannot listen";
      return;
    }
    thread_ = std::thread([this] { serve(); });
  }
  ~Target() {
    if (thread_.joinable()) {
      [[maybe_unused]] auto ignored = ::write(wake_[1], "x", 1);
      thread_.join();
    }
    if (fd_ >= 0) ::close(fd_);
  }
  int requests() const { return requests_; }

 private:
  void serve() {
    for (;;) {
      pollfd polled[2] = {{fd_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
      if (::poll(polled, 2, -1) < 0 || polled[1].revents != 0) return;
      sockaddr_in peer{};
      socklen_t size = sizeof peer;
      const int client = ::accept(fd_, reinterpret_cast<sockaddr*>(&peer), &size);
      if (client < 0) continue;
      char buffer[2048];
      std::string request;
      while (request.find("\r\n\r\n") == std::string::npos) {
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) break;
        request.append(buffer, static_cast<std::size_t>(n));
      }
      char from[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &peer.sin_addr, from, sizeof from);
      const std::string body = std::string("hello from ") + from + "\n";
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(client);
      ++requests_;
    }
  }

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  std::atomic<int> requests_{0};
};

// A plain request, as any program on the computer makes it (no proxy).
QCoro::Task<QString> fetchDirectly(QString url) {
  QNetworkAccessManager manager;
  manager.setProxy(QNetworkProxy::NoProxy);
  QNetworkRequest request{QUrl(url)};
  request.setTransferTimeout(4000);
  std::unique_ptr<QNetworkReply> reply(co_await manager.get(request));
  if (reply->error() != QNetworkReply::NoError) co_return u"error: "_s + reply->errorString();
  co_return QString::fromUtf8(reply->readAll()).trimmed();
}

// A DNS query for name (type A) to server:53; the first answer's address, or an empty text.
QString queryDns(const char* server, const std::string& name) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  std::vector<unsigned char> query = {0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t dot = std::min(name.find('.', start), name.size());
    query.push_back(static_cast<unsigned char>(dot - start));
    query.insert(query.end(), name.begin() + static_cast<long>(start),
                 name.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  query.insert(query.end(), {0, 0, 1, 0, 1});
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(53);
  ::inet_pton(AF_INET, server, &to.sin_addr);
  ::sendto(fd, query.data(), query.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
  pollfd polled{fd, POLLIN, 0};
  QString answer;
  if (::poll(&polled, 1, 5000) > 0) {
    unsigned char reply[512];
    const ssize_t size = ::recv(fd, reply, sizeof reply, 0);
    // The answer's address is the last four bytes of a reply with one A record.
    if (size >= static_cast<ssize_t>(query.size()) + 16 && reply[7] >= 1) {
      answer = u"%1.%2.%3.%4"_s.arg(reply[size - 4])
                   .arg(reply[size - 3])
                   .arg(reply[size - 2])
                   .arg(reply[size - 1]);
    }
  }
  ::close(fd);
  return answer;
}

class RealCoreTun : public testing::Test {
 protected:
  void SetUp() override {
    NIMBO_REQUIRE_TEST_NAMESPACE();
    core_ = newestPresentCore();
    NIMBO_REQUIRE_REAL_CORE(core_);
    if (!QFile::exists(u"/dev/net/tun"_s)) GTEST_SKIP() << "netns-unavailable: no /dev/net/tun";
    if (tunnel_test::ServiceProgram().empty()) GTEST_SKIP() << "the tunnel service is not built";
    installation_ = std::make_unique<tunnel_test::Installation>(temp_.path() / "inst",
                                                                tunnel_test::CorePlace::vendor);
    fs::remove(installation_->core);
    fs::create_directories(installation_->core.parent_path());
    fs::copy_file(core_.path.toStdString(), installation_->core);
    fs::copy_file(qEnvironmentVariable("NIMBO_CLI_PROGRAM").toStdString(),
                  installation_->folder / "nimbo");
    tools_ = std::make_unique<tunnel_test::FakeSystemTools>(temp_.path());
    service_ = std::make_unique<tunnel_test::ConsoleService>(*installation_, temp_.path());
    // The confinement the service's systemd unit gives it, as far as it concerns the process:
    // only these capabilities, none regained through a program it runs.
    if (const QString setpriv = QStandardPaths::findExecutable(u"setpriv"_s); !setpriv.isEmpty()) {
      service_->setLauncher({setpriv.toStdString(),
                             "--bounding-set=-all,+net_admin,+net_raw,+setuid,+setgid",
                             "--inh-caps=-all,+net_admin,+net_raw",
                             "--ambient-caps=-all,+net_admin,+net_raw", "--no-new-privs", "--"});
      confined_ = true;
    }
    // This process's environment changes here, before any thread of the test runs: setenv
    // beside a thread that reads the environment can crash.
    tools_->activate(env_, service_->socket(), service_->dataFolder());
    for (const char* name : {"PATH", "NIMBO_FAKE_SYSTEM_STATE", "NIMBO_SYSTEMD_UNIT_DIR",
                             "NIMBO_TUNNEL_SOCKET", "NIMBO_TUNNEL_DATA_DIR"}) {
      cli_.setEnv(QString::fromLatin1(name), qEnvironmentVariable(name));
    }
    cli_.setProgram(QString::fromStdString((installation_->folder / "nimbo").string()));
    const QString suffix = QString::number(::getpid());
    nodeNs_ = u"nimbo-node-"_s + suffix;
    targetNs_ = u"nimbo-target-"_s + suffix;
    const QString c = u"vc"_s + suffix, n = u"vn"_s + suffix, o = u"vo"_s + suffix,
                  t = u"vt"_s + suffix;
    // The client namespace's resolver address moves to the node namespace: the domestic
    // resolver is out on the network here, as it is for a real computer.
    ASSERT_TRUE(sh(u"ip addr del 223.5.5.5/32 dev lo"_s));
    ASSERT_TRUE(sh(u"ip netns add %1 && ip netns add %2"_s.arg(nodeNs_, targetNs_)));
    made_ = true;
    ASSERT_TRUE(sh(
        u"ip link add %1 type veth peer name %2 netns %3 && "
        "ip addr add 10.200.1.1/24 dev %1 && ip link set %1 up && "
        "ip route add default via %4 && "
        "ip -n %3 addr add %4/24 dev %2 && ip -n %3 link set %2 up && ip -n %3 link set lo up && "
        "ip -n %3 addr add 223.5.5.5/32 dev lo && "
        "ip link add %5 netns %3 type veth peer name %6 netns %7 && "
        "ip -n %3 addr add %8/24 dev %5 && ip -n %3 link set %5 up && "
        "ip -n %7 addr add %9/24 dev %6 && ip -n %7 link set %6 up && ip -n %7 link set lo up && "
        "ip -n %7 route add default via %8 && "
        "ip netns exec %3 sysctl -qw net.ipv4.ip_forward=0"_s
            .arg(c, n, nodeNs_, QLatin1String(kNodeAddress), o, t, targetNs_)
            .arg(QLatin1String(kNodeOuterAddress), QLatin1String(kTargetAddress))));

    dns_ = std::make_unique<DnsResponderIn>(nodeNs_);
    target_ = std::make_unique<Target>(targetNs_);
    startNodeServer();

    testbed_ = std::make_unique<TestbedService>(TestbedService::Options{u"127.0.0.1:443"_s, {}});
    ASSERT_TRUE(testbed_->running());

    ASSERT_TRUE(service_->start()) << service_->serviceLog();
  }

  void TearDown() override {
    if (process_ && process_->state() != QProcess::NotRunning) {
      ::kill(static_cast<pid_t>(process_->processId()), SIGTERM);
      process_->waitForFinished(30000);
    }
    service_.reset();
    tools_.reset();
    if (nodeServer_) {
      nodeServer_->terminate();
      if (!nodeServer_->waitForFinished(5000)) nodeServer_->kill();
      nodeServer_->waitForFinished(5000);
    }
    dns_.reset();
    target_.reset();
    testbed_.reset();
    if (made_) {
      sh(u"ip netns del %1; ip netns del %2; ip addr add 223.5.5.5/32 dev lo"_s.arg(nodeNs_,
                                                                                    targetNs_));
    }
    // The program ends after this test. Putting the environment back would call setenv while
    // threads of Qt's network code (proxy and host lookups read the environment) may still run.
    env_.keep();
  }

  void startNodeServer() {
    const Json config{{"log", Json{{"level", "info"}}},
                      {"inbounds", Json::array({Json{{"type", "shadowsocks"},
                                                     {"tag", "node-in"},
                                                     {"listen", kNodeAddress},
                                                     {"listen_port", kNodePort},
                                                     {"method", "aes-256-gcm"},
                                                     {"password", "tun-test-node"}}})},
                      {"outbounds", Json::array({Json{{"type", "direct"}, {"tag", "direct"}}})}};
    const fs::path file = temp_.path() / "node-server.json";
    tunnel_test::WriteFile(file, config.dump());
    nodeServer_ = std::make_unique<QProcess>();
    nodeServer_->setProcessChannelMode(QProcess::MergedChannels);
    nodeServer_->start(u"ip"_s,
                       {u"netns"_s, u"exec"_s, nodeNs_, core_.path, u"run"_s, u"--disable-color"_s,
                        u"-c"_s, QString::fromStdString(file.string())});
    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < 15000 && !nodeLog_.contains("sing-box started")) {
      nodeServer_->waitForReadyRead(200);
      nodeLog_ += nodeServer_->readAll();
      ASSERT_NE(nodeServer_->state(), QProcess::NotRunning) << nodeLog_.toStdString();
    }
    ASSERT_TRUE(nodeLog_.contains("sing-box started")) << nodeLog_.toStdString();
  }

  void signIn() {
    const Json node{{"tag", "Node N"},
                    {"outbound", Json{{"type", "shadowsocks"},
                                      {"server", kNodeAddress},
                                      {"server_port", kNodePort},
                                      {"method", "aes-256-gcm"},
                                      {"password", "tun-test-node"}}}};
    const auto created =
        testbed_->control(u"/testbed/accounts"_s, Json{{"email", "tun@example.com"},
                                                       {"password", kPassword.toStdString()},
                                                       {"nodes", Json::array({node})}});
    ASSERT_EQ(created.status, 200) << created.body.dump();
    const CliResult login = cli_.run({u"login"_s, u"--email"_s, u"tun@example.com"_s,
                                      u"--password-stdin"_s, u"--base-url"_s, testbed_->baseUrl()},
                                     kPassword.toUtf8() + '\n');
    ASSERT_EQ(login.exitCode, 0) << login;
  }

  bool waitForConnected() { return waitForConnectedEvent(*process_, lines_); }

  std::string transcript() {
    if (process_) lines_ << QString::fromUtf8(process_->readAllStandardError());
    return lines_.join(u'\n').toStdString() + "\nservice: " + service_->serviceLog() +
           "\ncore: " + tunnel_test::ReadFile(service_->logPath());
  }

  QString targetUrl() const { return u"http://%1/"_s.arg(QLatin1String(kTargetAddress)); }

  // Answers DNS in the node namespace, on the domestic resolver's address there.
  class DnsResponderIn {
   public:
    explicit DnsResponderIn(const QString& ns) {
      // The responder binds in the thread that entered the namespace.
      std::thread([&] {
        const int nsFd = ::open(("/run/netns/" + ns.toStdString()).c_str(), O_RDONLY | O_CLOEXEC);
        if (nsFd < 0 || ::setns(nsFd, CLONE_NEWNET) != 0) return;
        ::close(nsFd);
        responder_ = std::make_unique<DnsResponder>(u"223.5.5.5"_s);
      }).join();
    }
    DnsResponder* operator->() const { return responder_.get(); }
    bool listening() const { return responder_ && responder_->listening(); }

   private:
    std::unique_ptr<DnsResponder> responder_;
  };

  RealCore core_;
  bool confined_ = false;
  QString nodeNs_;
  QString targetNs_;
  bool made_ = false;
  tunnel_test::TempDir temp_;
  std::unique_ptr<DnsResponderIn> dns_;
  std::unique_ptr<Target> target_;
  std::unique_ptr<QProcess> nodeServer_;
  QByteArray nodeLog_;
  std::unique_ptr<TestbedService> testbed_;
  std::unique_ptr<tunnel_test::Installation> installation_;
  std::unique_ptr<tunnel_test::FakeSystemTools> tools_;
  std::unique_ptr<tunnel_test::ConsoleService> service_;
  tunnel_test::ScopedEnv env_;
  CliHarness cli_;
  std::unique_ptr<QProcess> process_;
  QStringList lines_;
};

TEST_F(RealCoreTun, CarriesPlainTrafficThroughTheNodeAndLeavesNothingBehind) {
  ASSERT_TRUE(dns_->listening());
  signIn();
  const QString rulesBefore = output(u"ip rule; ip -6 rule"_s);
  EXPECT_TRUE(test::run(fetchDirectly(targetUrl())).startsWith(u"error"_s))
      << "the target must be out of reach without the tunnel";

  process_ = cli_.start({u"connect"_s, u"--json"_s, u"--mode"_s, u"native_tunnel"_s, u"--routing"_s,
                         u"global"_s, u"--node"_s, u"Node N"_s});
  ASSERT_TRUE(waitForConnected()) << transcript();
  // Connected means routed: the service answers "started" only once the core has said so.
  EXPECT_NE(tunnel_test::ReadFile(service_->logPath()).find("sing-box started"), std::string::npos)
      << transcript();
  EXPECT_TRUE(output(u"ip link show NimboTunnel"_s).contains(u"NimboTunnel"_s));
  if (confined_) {
    const std::vector<pid_t> cores = service_->cores();
    ASSERT_EQ(cores.size(), 1u) << transcript();
    const QString status = output(u"cat /proc/%1/status"_s.arg(cores.front()));
    EXPECT_TRUE(status.contains(u"NoNewPrivs:\t1"_s)) << status.toStdString();
    EXPECT_TRUE(status.contains(u"CapBnd:\t00000000000030c0"_s)) << status.toStdString();
  }
  EXPECT_EQ(test::run(fetchDirectly(targetUrl())),
            u"hello from "_s + QLatin1String(kNodeOuterAddress))
      << transcript();

  // The service's own domain is resolved at home, as the configuration says; other names go
  // to the remote resolver through the proxy and never reach the domestic one.
  EXPECT_EQ(queryDns("198.51.100.53", "portal.nimbo.example"), u"127.0.0.1"_s) << transcript();
  EXPECT_GE((*dns_)->questionsFor(u"portal.nimbo.example"_s), 1);
  queryDns("198.51.100.53", "elsewhere.example.net");
  EXPECT_EQ((*dns_)->questionsFor(u"elsewhere.example.net"_s), 0);

  ::kill(static_cast<pid_t>(process_->processId()), SIGINT);
  ASSERT_TRUE(process_->waitForFinished(30000));
  EXPECT_EQ(process_->exitCode(), 0) << transcript();
  EXPECT_TRUE(service_->cores().empty()) << transcript();
  EXPECT_FALSE(output(u"ip link show"_s).contains(u"NimboTunnel"_s));
  EXPECT_EQ(output(u"ip rule; ip -6 rule"_s), rulesBefore) << "the routing rules are put back";
  EXPECT_FALSE(
      output(u"ip route show table all; ip -6 route show table all"_s).contains(u"NimboTunnel"_s));
  const int served = target_->requests();
  EXPECT_TRUE(test::run(fetchDirectly(targetUrl())).startsWith(u"error"_s))
      << "nothing reaches the target once the tunnel is gone";
  EXPECT_EQ(target_->requests(), served);
}

}  // namespace
}  // namespace nimbo::realcore_test
