// What the client puts on the wire, checked against a plain loopback listener that records
// the raw request and answers with a canned reply.
#include <gtest/gtest.h>

#include <QNetworkAccessManager>
#include <QTcpServer>
#include <QTcpSocket>

#include "service_api/api_client.h"
#include "support/task_runner.h"

namespace nimbo {
namespace {

// Records the raw bytes a request puts on a loopback socket, so that tests can compare the request
// line, headers and body exactly. The listener gathers input until a whole request has arrived,
// sends its one canned reply and closes, and the test reads the capture once the client call has
// finished. The capture is never cleared, so a server is good for one request and a loop builds a
// new one per pass. The last two tests capture nothing: they check that a refused connection or a
// malformed base URL ends in NetworkError.
class CaptureServer {
 public:
  explicit CaptureServer(QByteArray reply) : reply_(std::move(reply)) {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
      QTcpSocket* socket = server_.nextPendingConnection();
      QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
        request_ += socket->readAll();
        const auto headerEnd = request_.indexOf("\r\n\r\n");
        if (headerEnd < 0) return;
        const auto lengthAt = request_.toLower().indexOf("content-length:");
        qsizetype length = 0;
        // A match past the end of the headers is body text, not a header, and leaves the length at
        // 0.
        if (lengthAt >= 0 && lengthAt < headerEnd) {
          const auto lineEnd = request_.indexOf("\r\n", lengthAt);
          // The header name with its colon is 15 bytes. With "Content-Length: 42" at offset 50 the
          // line ends at 68, so 3 bytes are taken from 65 and " 42" trims to 42.
          length = request_.mid(lengthAt + 15, lineEnd - lengthAt - 15).trimmed().toLongLong();
        }
        // TCP may deliver the request in pieces. With the headers ending at 100 and a length of
        // 20, nothing is answered before 124 bytes are in, the 4 being the blank line.
        if (request_.size() < headerEnd + 4 + length) return;
        socket->write(reply_);
        socket->disconnectFromHost();
      });
    });
  }
  QString baseUrl() const {
    return QStringLiteral("http://127.0.0.1:%1/").arg(server_.serverPort());
  }
  QByteArray head() const { return request_.left(request_.indexOf("\r\n\r\n")); }
  QByteArray requestLine() const { return request_.left(request_.indexOf("\r\n")); }
  QByteArray body() const { return request_.mid(request_.indexOf("\r\n\r\n") + 4); }
  Json bodyJson() const { return Json::parse(body().toStdString()); }
  bool hasHeader(const QByteArray& name) const {
    // The leading line break ties the match to the start of a header line, so "type" does not
    // match inside "Content-Type:".
    return head().toLower().contains("\r\n" + name.toLower() + ":");
  }

 private:
  QTcpServer server_;
  QByteArray reply_;
  QByteArray request_;
};

QByteArray okReply(const QByteArray& body, const QByteArray& status = "200 OK") {
  return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
         QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

class ApiClientWire : public testing::Test {
 protected:
  QNetworkAccessManager http;
};

TEST_F(ApiClientWire, LoginSendsDeviceMembersOnlyWhenPresent) {
  CaptureServer server(okReply(R"({"token":"t1","record":{}})"));
  ApiClient client(server.baseUrl(), &http);
  const AuthResult result =
      test::run(client.login(u"a@example.com"_qs, u"secret123"_qs, QString(), u"linux"_qs));
  EXPECT_EQ(result.token, u"t1"_qs);
  EXPECT_EQ(result.email, u"a@example.com"_qs);  // the sent e-mail when the record has none
  EXPECT_EQ(server.requestLine(), "POST /v1/auth/login HTTP/1.1");
  const Json body = server.bodyJson();
  // An empty device ID leaves the member out instead of sending an empty string.
  EXPECT_FALSE(body.contains("device_id"));
  EXPECT_EQ(body["device_platform"], "linux");
  EXPECT_TRUE(server.hasHeader("content-type"));
  EXPECT_FALSE(server.hasHeader("authorization"));
}

TEST_F(ApiClientWire, RegisterTrimsReferralAndDropsBlankOne) {
  for (const auto& [code, expected] :
       std::vector<std::pair<std::optional<QString>, std::optional<std::string>>>{
           {u"  "_qs, std::nullopt},
           {std::nullopt, std::nullopt},
           {u" FRIEND42 "_qs, "FRIEND42"}}) {
    // Two spaces trim down to nothing and count as no code at all, while " FRIEND42 " loses only
    // its outer spaces.
    CaptureServer server(okReply(R"({"verificationEmailSent":"yes"})"));
    ApiClient client(server.baseUrl(), &http);
    const RegisterResult result = test::run(client.registerAccount(
        u"device_1"_qs, u"a@example.com"_qs, u"p"_qs, u"p"_qs, u"linux"_qs, code));
    EXPECT_FALSE(result.verificationEmailSent);  // only JSON true counts
    const Json body = server.bodyJson();
    EXPECT_EQ(body["passwordConfirm"], "p");
    EXPECT_EQ(body["device_id"], "device_1");
    if (expected) {
      EXPECT_EQ(body["referral_code"], *expected);
    } else {
      EXPECT_FALSE(body.contains("referral_code"));
    }
  }
}

TEST_F(ApiClientWire, BodilessPostSendsNullWithoutContentTypeButWithBearer) {
  CaptureServer server("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n");
  ApiClient client(server.baseUrl(), &http);
  test::run(client.revokeDevice(u"rec_7"_qs, u"tok"_qs));
  EXPECT_EQ(server.requestLine(), "POST /v1/devices/rec_7/revoke HTTP/1.1");
  EXPECT_EQ(server.body(), "null");
  EXPECT_FALSE(server.hasHeader("content-type"));
  // Only the header name may vary in case. The token is case-sensitive, so the head is not
  // lowercased here as it is for the accept check.
  EXPECT_TRUE(server.head().contains("authorization: Bearer tok") ||
              server.head().contains("Authorization: Bearer tok"));
  EXPECT_TRUE(server.head().toLower().contains("accept: application/json"));
}

TEST_F(ApiClientWire, ConfigQueryIsEncodedInOrder) {
  CaptureServer server(okReply(R"({"outbounds":[]})"));
  ApiClient client(server.baseUrl(), &http);
  const Json config =
      test::run(client.fetchClientConfig(u"device_1"_qs, u"a+b/c d&e"_qs, u"tok"_qs));
  EXPECT_EQ(config, Json::parse(R"({"outbounds":[]})"));
  // Left unescaped, "&" would start a new parameter and "+" could be read as a space. Comparing
  // the whole line also fixes the order of the two parameters.
  EXPECT_EQ(server.requestLine(),
            "GET /v1/config/sing-box?device_id=device_1&device_token=a%2Bb%2Fc%20d%26e HTTP/1.1");
}

TEST_F(ApiClientWire, DeviceRegistrationReportsAppVersion) {
  CaptureServer server(okReply(R"({"device":"not an object"})"));
  ApiClient client(server.baseUrl(), &http);
  const DeviceRegistration reg =
      test::run(client.registerDevice(u"device_1"_qs, u"Nimbo linux"_qs, u"linux"_qs, u"t"_qs));
  // A "device" that is not an object gives empty fields, not an exception.
  EXPECT_EQ(reg.id, u""_qs);
  EXPECT_EQ(reg.token, u""_qs);
  const Json body = server.bodyJson();
  EXPECT_EQ(body["app_version"], "2.68.7");
  EXPECT_EQ(body["name"], "Nimbo linux");
}

TEST_F(ApiClientWire, ConnectionRefusedIsANetworkError) {
  QTcpServer probe;
  probe.listen(QHostAddress::LocalHost, 0);
  // The port must be read before close(), after which serverPort() returns 0.
  const auto port = probe.serverPort();
  probe.close();
  ApiClient client(QStringLiteral("http://127.0.0.1:%1").arg(port), &http);
  EXPECT_THROW(test::run(client.fetchStatus(u"t"_qs)), NetworkError);
}

TEST_F(ApiClientWire, UnparsableBaseUrlFailsTheRequest) {
  ApiClient client(u"no scheme here"_qs, &http);
  // Only the fetch is expected to throw; constructing the client with such a URL must succeed.
  EXPECT_THROW(test::run(client.fetchStatus(u"t"_qs)), NetworkError);
}

}  // namespace
}  // namespace nimbo
