// Starts the stand-in subscription service as a child process on 127.0.0.1 with a fresh data
// folder and the testbed certificate, and talks to its /testbed control endpoints.
#pragma once

#include <QNetworkAccessManager>
#include <QProcess>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QUrl>
#include <memory>

#include "json/json.h"

namespace nimbo::test {

class TestbedService {
 public:
  struct Reply {
    int status = 0;
    Json body;
  };

  struct Options {
    // HOST:PORT; port 0 picks a free one.
    QString listen = QStringLiteral("127.0.0.1:0");
    // More command-line options, e.g. the real-core ones (realNodeArguments()).
    QStringList extraArguments;
  };

  // Starts the service; fails the current test (and leaves baseUrl() empty) when it cannot.
  TestbedService();
  explicit TestbedService(const Options& options);
  ~TestbedService();
  TestbedService(const TestbedService&) = delete;
  TestbedService& operator=(const TestbedService&) = delete;

  bool running() const { return !baseUrl_.isEmpty(); }
  // "https://127.0.0.1:<port>"
  const QString& baseUrl() const { return baseUrl_; }
  QString dataDir() const { return dataDir_.path(); }

  // A request that trusts the testbed CA for this call only (the process-wide trust is left
  // to the code under test).
  Reply call(const QByteArray& method, const QString& path, const Json& body = Json(),
             const QString& bearerToken = {}) const;
  Reply control(const QString& path, const Json& body) const { return call("POST", path, body); }

  // Waits until the service has taken every injected fault, at most `ms` (up to a minute), while
  // this thread's event loop keeps running; whether it has.
  bool faultsUsedUp(int ms) const {
    const Reply reply = call("GET", QStringLiteral("/testbed/faults?wait_ms=%1").arg(ms));
    return reply.status == 200 && reply.body.value("faults", Json::array()).empty();
  }

  // Signs up a verified account with an active plan and returns its auth token.
  QString createActiveAccount(const QString& email, const QString& password);

  // The core configuration the service hands this account, fetched as the client does: sign in,
  // register a device, request the configuration. Null (and a test failure) when a step fails.
  Json fetchClientConfig(const QString& email, const QString& password);

  // What the service printed on stderr so far.
  QString log() const;

 private:
  void stop();

  QTemporaryDir dataDir_;
  std::unique_ptr<QProcess> process_;
  QString baseUrl_;
  QSslConfiguration tls_;
  std::unique_ptr<QNetworkAccessManager> http_;
  mutable QByteArray stderr_;
};

// The folder of the testbed CA and server certificate (NIMBO_TESTBED_CERT_DIR).
QString testbedCertDir();

// The options that make the service serve its nodes with the real core program `core`.
QStringList realNodeArguments(const QString& core);

}  // namespace nimbo::test
