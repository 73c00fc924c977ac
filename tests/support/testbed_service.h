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

  // Starts the service; fails the current test (and leaves baseUrl() empty) when it cannot.
  TestbedService();
  ~TestbedService();
  TestbedService(const TestbedService&) = delete;
  TestbedService& operator=(const TestbedService&) = delete;

  bool running() const { return !baseUrl_.isEmpty(); }
  // "https://127.0.0.1:<port>"
  const QString& baseUrl() const { return baseUrl_; }
  QString dataDir() const { return dataDir_.path(); }

  // A request that trusts the testbed CA for this call only (the process-wide trust is left
  // to the code under test).
  Reply call(const QByteArray& method, const QString& path, const Json& body = Json()) const;
  Reply control(const QString& path, const Json& body) const { return call("POST", path, body); }

  // Signs up a verified account with an active plan and returns its auth token.
  QString createActiveAccount(const QString& email, const QString& password);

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

}  // namespace nimbo::test
