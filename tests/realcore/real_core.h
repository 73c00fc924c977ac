// What the real-core tests share: where the real core programs are (built by scripts/build-core,
// named by the build), running `check`, and the pieces of the test network inside the private
// network namespace that tests/realcore/in-netns starts each test in: a DNS responder on the
// domestic resolver's address and the rule sets the rule mode downloads.
#pragma once

#include <gtest/gtest.h>

#include <QCoroTask>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "json/json.h"
#include "support/testbed_service.h"

namespace nimbo::realcore_test {

struct RealCore {
  QString role;     // "oldest" or "newest"
  QString version;  // "1.12.25"
  QString path;     // the program; may not exist
  bool present() const;
};

// Every version of scripts/core-versions, present or not.
std::vector<RealCore> realCores();
// The newest present core; empty path when none is.
RealCore newestPresentCore();

// Skips the current test, with the marker ctest reads as "skipped", when the core is absent.
#define NIMBO_REQUIRE_REAL_CORE(core)                                                     \
  do {                                                                                    \
    if (!(core).present()) {                                                              \
      GTEST_SKIP() << "real-core-missing: no " << (core).role.toStdString() << " core "   \
                   << (core).version.toStdString() << " at " << (core).path.toStdString() \
                   << " (scripts/build-core builds it)";                                  \
    }                                                                                     \
  } while (false)

// True inside the namespace that in-netns made (its loopback carries the domestic resolver's
// address). The end-to-end tests refuse to run anywhere else: they bind fixed ports.
bool inTestNamespace();
#define NIMBO_REQUIRE_TEST_NAMESPACE()                                                  \
  do {                                                                                  \
    if (!inTestNamespace()) {                                                           \
      GTEST_SKIP() << "netns-unavailable: run through tests/realcore/in-netns as root"; \
    }                                                                                   \
  } while (false)

struct CheckResult {
  int exitCode = -1;
  QString output;
};

// Reads `nimbo connect --json` output into lines until its connected event; false when the
// program ends first or a minute passes.
bool waitForConnectedEvent(QProcess& process, QStringList& lines);

// Writes config to a temporary file and runs "core check -c FILE".
CheckResult runCheck(const QString& core, const Json& config);

// Answers A queries for every name with 127.0.0.1 (AAAA and others: no answer) on
// address:53/udp, and counts the questions per name.
class DnsResponder {
 public:
  explicit DnsResponder(const QString& address);
  ~DnsResponder();
  bool listening() const { return fd_ >= 0; }
  int questionsFor(const QString& name) const;

 private:
  void serve();

  int fd_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
  mutable std::mutex mutex_;
  std::map<QString, int> questions_;
};

// Compiles the two rule sets the rule mode downloads (geosite-cn.srs, geoip-cn.srs) into dir with
// the real core; false when it cannot.
bool compileRuleSets(const QString& core, const QString& dir);

// What the end-to-end tests of the local proxy find in their network namespace: the product's
// rule sets, compiled by `core` and served by the testbed on 127.0.0.1:443 under the product's
// rule-set host; the domestic resolver 223.5.5.5, answered by a responder of the test; and the
// testbed itself, started with `testbedArguments` besides the rule sets.
class NamespaceServices {
 public:
  // Null, with a test failure, when the rule sets cannot be compiled.
  static std::unique_ptr<NamespaceServices> start(const QString& core,
                                                  const QStringList& testbedArguments = {});
  ~NamespaceServices();

  bool running() const { return testbed_ && testbed_->running() && dns_->listening(); }
  test::TestbedService& testbed() const { return *testbed_; }
  DnsResponder& dns() const { return *dns_; }

 private:
  NamespaceServices() = default;

  std::unique_ptr<QTemporaryDir> ruleSets_;
  std::unique_ptr<DnsResponder> dns_;
  std::unique_ptr<test::TestbedService> testbed_;
};

// A request the way a browser pointed at the system proxy makes it, through 127.0.0.1:7897:
// the body ("hello from ADDRESS" from the testbed's target), or "error: ..." when it fails.
QCoro::Task<QString> fetchThroughLocalProxy(QString url);

}  // namespace nimbo::realcore_test
