// Local proxy mode end to end with the real core: `nimbo connect` runs the real core on
// 127.0.0.1:7897 against the testbed's real proxy servers, and requests through the local proxy
// reach the testbed's HTTP target through the chosen node (the target sees the node's own source
// address), around every node for a `direct` rule, nowhere for a `block` rule. Runs inside a
// private network namespace (in-netns): the rule sets are downloaded from the testbed under the
// product's rule-set host, and the domestic resolver is a responder of this test.
#include <gtest/gtest.h>
#include <signal.h>

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "../cli/cli_harness.h"
#include "real_core.h"
#include "support/task_runner.h"
#include "support/testbed_service.h"

namespace nimbo::realcore_test {
namespace {

using namespace Qt::Literals::StringLiterals;
using test::CliHarness;
using test::CliResult;
using test::TestbedService;

const QString kPassword = u"correct horse 1"_s;

class RealCoreLocalProxy : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    core_ = newestPresentCore();
    if (!core_.present() || !inTestNamespace()) return;
    services_ = NamespaceServices::start(core_.path, test::realNodeArguments(core_.path));
    if (services_) testbed_ = &services_->testbed();
  }
  static void TearDownTestSuite() {
    testbed_ = nullptr;
    services_.reset();
  }

  void SetUp() override {
    NIMBO_REQUIRE_TEST_NAMESPACE();
    NIMBO_REQUIRE_REAL_CORE(core_);
    ASSERT_TRUE(services_ && services_->running());
    cli_.setEnv(u"SING_BOX_PATH"_s, core_.path);
    // The core trusts the testbed CA for the rule-set downloads (Go reads SSL_CERT_FILE).
    cli_.setEnv(u"SSL_CERT_FILE"_s, qEnvironmentVariable("NIMBO_TRUSTED_ROOTS"));
    if (!QStandardPaths::findExecutable(u"gsettings"_s).isEmpty()) {
      cli_.setEnv(u"XDG_CURRENT_DESKTOP"_s, u"GNOME"_s);
      cli_.setEnv(u"GSETTINGS_BACKEND"_s, u"keyfile"_s);
      gnome_ = true;
    }
    testbed_->control(u"/testbed/real-nodes/clear"_s, Json::object());
  }

  void TearDown() override { endConnect(); }

  void signIn(const QString& email) {
    const auto created = testbed_->control(
        u"/testbed/accounts"_s,
        Json{{"email", email.toStdString()}, {"password", kPassword.toStdString()}});
    ASSERT_EQ(created.status, 200) << created.body.dump();
    const CliResult login = cli_.run({u"login"_s, u"--email"_s, email, u"--password-stdin"_s,
                                      u"--base-url"_s, testbed_->baseUrl()},
                                     kPassword.toUtf8() + '\n');
    ASSERT_EQ(login.exitCode, 0) << login;
  }

  // Connects with the arguments and waits for the connected event.
  void connect(const QStringList& arguments) {
    endConnect();
    lines_.clear();
    process_ = cli_.start(QStringList{u"connect"_s, u"--json"_s} + arguments);
    if (waitForConnectedEvent(*process_, lines_)) return;
    FAIL() << "not connected:\n"
           << lines_.join(u'\n').toStdString()
           << "\nstderr: " << process_->readAllStandardError().toStdString() << "\nnode server:\n"
           << realNodes().value("log", "");
  }

  // Ends a running connect the way Ctrl-C does; the exit code.
  int endConnect() {
    if (!process_ || process_->state() == QProcess::NotRunning) return 0;
    ::kill(static_cast<pid_t>(process_->processId()), SIGINT);
    EXPECT_TRUE(process_->waitForFinished(30000));
    const int code = process_->exitCode();
    process_.reset();
    return code;
  }

  Json realNodes() const { return testbed_->call("GET", u"/testbed/real-nodes"_s).body; }

  // The server of the node `tag` that was served last: every test signs up an account of its
  // own, whose nodes have credentials (and so servers) of their own.
  QString addressOf(const QString& tag) const {
    QString address;
    int latest = -1;
    const Json described = realNodes();
    for (const Json& node : described["nodes"]) {
      if (node.value("tag", "") == tag.toStdString() && node.value("index", -1) > latest) {
        latest = node.value("index", -1);
        address = QString::fromStdString(node.value("address", ""));
      }
    }
    return address;
  }

  QString targetUrl(const QString& host, const QString& path = u"/"_s) const {
    return u"http://%1:%2%3"_s.arg(host).arg(realNodes()["target_port"].get<int>()).arg(path);
  }

  // What came back through the local proxy for a request to host.
  QString fetch(const QString& host) { return test::run(fetchThroughLocalProxy(targetUrl(host))); }

  QString gsettings(const QString& key) const {
    QProcess process;
    process.setProcessEnvironment(cli_.environment());
    process.start(u"gsettings"_s, {u"get"_s, u"org.gnome.system.proxy"_s, key});
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
  }

  static inline RealCore core_;
  static inline std::unique_ptr<NamespaceServices> services_;
  static inline TestbedService* testbed_ = nullptr;

  CliHarness cli_;
  bool gnome_ = false;
  std::unique_ptr<QProcess> process_;
  QStringList lines_;
};

// Every reachable node of the catalogue carries traffic to its own real server: one protocol
// after the other, and switching nodes switches the path.
TEST_F(RealCoreLocalProxy, EveryNodeCarriesTrafficThroughItsOwnServer) {
  signIn(u"nodes@example.com"_s);
  const Json nodes = cli_.run({u"nodes"_s, u"--no-measure"_s, u"--json"_s}).json();
  ASSERT_TRUE(nodes.is_array());
  int tried = 0;
  for (const Json& node : nodes) {
    const QString tag = QString::fromStdString(node.value("tag", ""));
    connect({u"--routing"_s, u"global"_s, u"--node"_s, tag});
    const QString address = addressOf(tag);
    if (address.isEmpty()) continue;  // an unreachable node has no server
    ++tried;
    EXPECT_EQ(fetch(u"origin.example.org"_s), u"hello from "_s + address)
        << tag.toStdString() << " (" << node.value("type", "") << ")\n"
        << realNodes().value("log", "");
    if (gnome_) {
      EXPECT_EQ(gsettings(u"mode"_s), u"'manual'");
    }
  }
  EXPECT_GE(tried, 7) << "nodes of every protocol were tried";
  EXPECT_EQ(endConnect(), 0);
  if (gnome_) {
    EXPECT_EQ(gsettings(u"mode"_s), u"'none'") << "the system proxy is put back";
  }
  EXPECT_TRUE(fetch(u"origin.example.org"_s).startsWith(u"error"_s));
}

// Rule mode: the user's direct rule goes around the node, the block rule nowhere, the rest
// through the node; the rule sets were downloaded and the domestic resolver asked for the
// direct name. Global mode without rules sends every name through the node.
TEST_F(RealCoreLocalProxy, RoutingModesAndCustomRulesChooseThePath) {
  signIn(u"rules@example.com"_s);
  for (const auto& [value, action] : {std::pair{u"direct.example.org"_s, u"direct"_s},
                                      std::pair{u"blocked.example.org"_s, u"block"_s}}) {
    const CliResult added = cli_.run({u"rules"_s, u"add"_s, u"--type"_s, u"domain"_s, u"--value"_s,
                                      value, u"--action"_s, action});
    ASSERT_EQ(added.exitCode, 0) << added;
  }
  const QString node = u"HK-01"_s;
  connect({u"--routing"_s, u"rule"_s, u"--node"_s, node});
  const QString viaNode = u"hello from "_s + addressOf(node);
  EXPECT_EQ(fetch(u"origin.example.org"_s), viaNode);
  EXPECT_EQ(fetch(u"direct.example.org"_s), u"hello from 127.0.0.1"_s);
  EXPECT_GE(services_->dns().questionsFor(u"direct.example.org"_s), 1) << "looked up at home";
  EXPECT_TRUE(fetch(u"blocked.example.org"_s).startsWith(u"error"_s));
  const Json described = realNodes();
  for (const Json& request : described["requests"]) {
    EXPECT_EQ(request["host"].get<std::string>().rfind("blocked.example.org", 0), std::string::npos)
        << "a blocked request reached the target";
  }

  Json rules = cli_.run({u"rules"_s, u"list"_s, u"--json"_s}).json();
  if (rules.is_object()) rules = rules.value("rules", Json::array());
  ASSERT_EQ(rules.size(), 2u) << rules.dump();
  for (const Json& rule : rules) {
    const CliResult removed =
        cli_.run({u"rules"_s, u"remove"_s, QString::fromStdString(rule.value("id", ""))});
    ASSERT_EQ(removed.exitCode, 0) << removed;
  }
  connect({u"--routing"_s, u"global"_s, u"--node"_s, node});
  for (const QString& host :
       {u"origin.example.org"_s, u"direct.example.org"_s, u"other.example.org"_s}) {
    EXPECT_EQ(fetch(host), viaNode) << host.toStdString();
  }
  EXPECT_EQ(endConnect(), 0);
}

}  // namespace
}  // namespace nimbo::realcore_test
