/*
 * Launches the service program, reads its standard output until it announces its address, and
 * sends it requests over a TLS configuration that trusts the testbed CA. The constructor fills
 * baseUrl_ as its last step, so a nonempty value means that startup completed. call() blocks the
 * test by running the send() coroutine on a local event loop, and the account and configuration
 * helpers are chains of such calls. The destructor ends the process.
 */
#include "support/testbed_service.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>
#include <QDeadlineTimer>
#include <QFile>
#include <QNetworkReply>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSslCertificate>

#include "support/task_runner.h"

namespace nimbo::test {
namespace {

QCoro::Task<TestbedService::Reply> send(QNetworkAccessManager* http, QNetworkRequest request,
                                        QByteArray method, QByteArray payload) {
  std::unique_ptr<QNetworkReply> reply(http->sendCustomRequest(request, method, payload));
  // The wait is bounded at 30 seconds; after that the code goes on with whatever the reply holds.
  co_await qCoro(reply.get()).waitForFinished(std::chrono::seconds(30));
  TestbedService::Reply result;
  // Without an HTTP response the attribute is an invalid QVariant and toInt() gives 0, so a
  // transport failure shows up as status 0 and not as an exception.
  result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray bytes = reply->readAll();
  // The last argument turns parse exceptions off; bad input comes back as a discarded value
  // instead.
  result.body = Json::parse(bytes.constBegin(), bytes.constEnd(), nullptr, false);
  // A body that is not JSON is kept as a JSON string, so the dump() calls in failure messages
  // still show its text.
  if (result.body.is_discarded()) result.body = Json(bytes.toStdString());
  co_return result;
}

}  // namespace

QString testbedCertDir() { return qEnvironmentVariable("NIMBO_TESTBED_CERT_DIR"); }

QStringList realNodeArguments(const QString& core) {
  const QString certs = testbedCertDir();
  return {QStringLiteral("--real-core"), core,
          QStringLiteral("--node-cert"), certs + QStringLiteral("/node.pem"),
          QStringLiteral("--node-key"),  certs + QStringLiteral("/node.key"),
          QStringLiteral("--node-ca"),   certs + QStringLiteral("/ca.pem")};
}

TestbedService::TestbedService() : TestbedService(Options{}) {}

TestbedService::TestbedService(const Options& options)
    : http_(std::make_unique<QNetworkAccessManager>()) {
  const QString program = qEnvironmentVariable("NIMBO_TESTBED_SERVICE");
  const QString certs = testbedCertDir();
  if (program.isEmpty() || certs.isEmpty()) {
    // GoogleTest's fatal assertions cannot be used in a constructor, so the failure is recorded
    // and baseUrl_ stays empty for running() to report.
    ADD_FAILURE() << "NIMBO_TESTBED_SERVICE and NIMBO_TESTBED_CERT_DIR must be set";
    return;
  }
  tls_ = QSslConfiguration::defaultConfiguration();
  // Replaces the CA list in this copy alone; the process-wide default configuration keeps its own.
  tls_.setCaCertificates(QSslCertificate::fromPath(certs + QStringLiteral("/ca.pem")));

  process_ = std::make_unique<QProcess>();
  process_->setProgram(program);
  process_->setArguments(
      QStringList{QStringLiteral("--listen"), options.listen, QStringLiteral("--data"),
                  dataDir_.path(), QStringLiteral("--tls-cert"),
                  certs + QStringLiteral("/server.pem"), QStringLiteral("--tls-key"),
                  certs + QStringLiteral("/server.key")} +
      options.extraArguments);
  // Collects stderr as it arrives; log() picks up what is still buffered.
  QObject::connect(process_.get(), &QProcess::readyReadStandardError, process_.get(),
                   [this] { stderr_ += process_->readAllStandardError(); });
  process_->start();
  if (!process_->waitForStarted(10000)) {
    ADD_FAILURE() << "testbed service did not start: " << process_->errorString().toStdString();
    return;
  }
  const QRegularExpression ready(QStringLiteral("listening on (https?://127\\.0\\.0\\.1:\\d+)"));
  QByteArray out;
  QDeadlineTimer deadline(15000);
  // Checking the process state as well ends the loop early when the service exits during startup,
  // without using up the 15 seconds.
  while (!deadline.hasExpired() && process_->state() == QProcess::Running) {
    process_->waitForReadyRead(200);
    // Output is accumulated because the announcement may arrive in several pieces.
    out += process_->readAllStandardOutput();
    const auto match = ready.match(QString::fromUtf8(out));
    if (match.hasMatch()) {
      baseUrl_ = match.captured(1);
      return;
    }
  }
  ADD_FAILURE() << "testbed service never reported its port; output: " << out.toStdString()
                << log().toStdString();
}

TestbedService::~TestbedService() { stop(); }

void TestbedService::stop() {
  // process_ is null when the constructor gave up over the environment variables.
  if (!process_ || process_->state() == QProcess::NotRunning) return;
  process_->terminate();
  // The service gets five seconds to exit by itself before it is killed; the second wait lets
  // QProcess see the end before it is destroyed.
  if (!process_->waitForFinished(5000)) {
    process_->kill();
    process_->waitForFinished(5000);
  }
}

QString TestbedService::log() const {
  // stderr_ is mutable so that this const method can drain the pipe first.
  if (process_) stderr_ += process_->readAllStandardError();
  return QString::fromUtf8(stderr_);
}

TestbedService::Reply TestbedService::call(const QByteArray& method, const QString& path,
                                           const Json& body, const QString& bearerToken) const {
  QNetworkRequest request(QUrl(baseUrl_ + path));
  request.setSslConfiguration(tls_);
  if (!bearerToken.isEmpty()) {
    request.setRawHeader("Authorization", "Bearer " + bearerToken.toUtf8());
  }
  QByteArray payload;
  // A null body, the default, sends neither payload nor content type, while an empty object is not
  // null and goes out as "{}".
  if (!body.is_null()) {
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    payload = QByteArray::fromStdString(body.dump());
  }
  return run(send(http_.get(), request, method, payload));
}

// The control endpoint creates the account already verified and active, then an ordinary login
// yields the token. The checks do not stop the test, so a login reply object without a token
// returns an empty string.
QString TestbedService::createActiveAccount(const QString& email, const QString& password) {
  const Reply created =
      control(QStringLiteral("/testbed/accounts"), Json{{"email", email.toStdString()},
                                                        {"password", password.toStdString()},
                                                        {"verified", true},
                                                        {"state", "active"}});
  EXPECT_EQ(created.status, 200) << created.body.dump();
  const Reply login =
      call("POST", QStringLiteral("/v1/auth/login"),
           Json{{"email", email.toStdString()}, {"password", password.toStdString()}});
  EXPECT_EQ(login.status, 200) << login.body.dump();
  return QString::fromStdString(login.body.value("token", std::string()));
}

Json TestbedService::fetchClientConfig(const QString& email, const QString& password) {
  const Reply login =
      call("POST", QStringLiteral("/v1/auth/login"),
           Json{{"email", email.toStdString()}, {"password", password.toStdString()}});
  const QString token = QString::fromStdString(login.body.value("token", std::string()));
  if (login.status != 200 || token.isEmpty()) {
    ADD_FAILURE() << "login failed: " << login.body.dump();
    // nullptr converts to a JSON null, which callers can test with is_null().
    return nullptr;
  }
  const Reply device = call("POST", QStringLiteral("/v1/devices/register"),
                            Json{{"device_id", "test-device"}, {"name", "test"}}, token);
  std::string deviceToken;
  // The shape is checked first because operator[] on a const JSON object requires the key to
  // exist.
  if (device.body.is_object() && device.body.contains("device") &&
      device.body["device"].is_object()) {
    deviceToken = device.body["device"].value("token", std::string());
  }
  if (device.status != 200 || deviceToken.empty()) {
    ADD_FAILURE() << "device registration failed: " << device.body.dump();
    return nullptr;
  }
  // Two credentials go along: the device token in the query and the account token as the bearer
  // header.
  const Reply config =
      call("GET",
           QStringLiteral("/v1/config/sing-box?device_id=test-device&device_token=") +
               QString::fromStdString(deviceToken),
           Json(), token);
  if (config.status != 200 || !config.body.is_object()) {
    ADD_FAILURE() << "configuration request failed (" << config.status
                  << "): " << config.body.dump() << log().toStdString();
    return nullptr;
  }
  return config.body;
}

}  // namespace nimbo::test
