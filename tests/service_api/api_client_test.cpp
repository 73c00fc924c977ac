// The service client against the real testbed service over HTTPS. The testbed CA is trusted
// only through the client's own packaged root bundle.
#include "service_api/api_client.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QNetworkAccessManager>
#include <QTcpServer>

#include "network/trusted_roots.h"
#include "support/task_runner.h"
#include "support/testbed_service.h"

namespace nimbo {
namespace {

using namespace std::chrono_literals;

// Runs the client end to end against a testbed service: sign-in, registration, devices, status,
// notifications and configuration, then the ways a reply can go wrong. Each test has its own
// testbed and network manager. It usually creates an account first and passes the returned token
// to later calls, while control calls change the service's state behind the client's back.
// Prepared replies are used up by the next matching request, so each must be set just before the
// call it is meant for. Service errors are checked by their code, transport and parse failures by
// exception type.
const QString kPassword = u"correct horse 1"_qs;

class ApiClientTest : public testing::Test {
 protected:
  // Runs once, before the first test of the suite. Without the installed roots, the HTTPS
  // connections to the testbed would fail certificate verification.
  static void SetUpTestSuite() { ASSERT_GT(installTrustedRoots(), 0); }

  // A fatal failure here makes GoogleTest skip the test body, so no test runs against a testbed
  // that did not start.
  void SetUp() override { ASSERT_TRUE(testbed.running()); }

  // Every call builds a new client on the shared network manager. The temporary lives until the
  // end of the full expression, so the task must be run in the same statement; a task kept for
  // later could resume on a destroyed client.
  ApiClient client(std::chrono::milliseconds timeout = ApiClient::kRequestTimeout) {
    return ApiClient(clientBaseUrlForUse(testbed.baseUrl()), &http, timeout);
  }

  QString signedIn(const QString& email) { return testbed.createActiveAccount(email, kPassword); }

  // The next request of `method path` answers `status` with `body` (after `stallMs`).
  void fault(const char* method, const char* path, int status, const std::string& body,
             const char* contentType = "application/json", int stallMs = 0) {
    // The body travels as a JSON string and so has to be valid UTF-8. Replies with other bytes, a
    // repeated body or a redirect target go through injectFault() directly.
    injectFault(Json{{"method", method},
                     {"path", path},
                     {"status", status},
                     {"body", body},
                     {"content_type", contentType},
                     {"stall_ms", stallMs}});
  }
  void injectFault(const Json& fault) {
    const auto reply = testbed.control(u"/testbed/faults"_qs, fault);
    // ASSERT_EQ returns only from this helper. A rejected setup is recorded as a failure, but the
    // calling test carries on.
    ASSERT_EQ(reply.status, 200) << reply.body.dump();
  }

  // Runs the task and hands back the ApiException it throws, so that a test can look at its status
  // and code. Other exception types pass through and fail the test. If nothing is thrown, the
  // failure is recorded and a placeholder with status 0 and an empty code is returned, so the
  // caller's own checks still have a value to work on.
  template <typename T>
  static ApiException apiError(QCoro::Task<T>&& task) {
    try {
      test::run(std::move(task));
    } catch (const ApiException& e) {
      return e;
    }
    ADD_FAILURE() << "no ApiException";
    return ApiException(0, QString());
  }

  // Members are destroyed in reverse order, so the network manager goes away while the testbed
  // object still exists.
  test::TestbedService testbed;
  QNetworkAccessManager http;
};

TEST_F(ApiClientTest, LoginReportsBadCredentialsAndUnverifiedAccounts) {
  signedIn(u"ann@example.com"_qs);
  const AuthResult ok =
      test::run(client().login(u"ann@example.com"_qs, kPassword, u"device_1"_qs, platformName()));
  EXPECT_FALSE(ok.token.isEmpty());
  EXPECT_EQ(ok.email, u"ann@example.com"_qs);

  const ApiException wrong = apiError(
      client().login(u"ann@example.com"_qs, u"wrong password"_qs, u"d"_qs, platformName()));
  EXPECT_EQ(wrong.error(), u"invalid_credentials"_qs);

  // signedIn() creates only active accounts, so the unverified one is set up through the control
  // endpoint.
  testbed.control(u"/testbed/accounts"_qs, Json{{"email", "new@example.com"},
                                                {"password", kPassword.toStdString()},
                                                {"verified", false}});
  EXPECT_EQ(
      apiError(client().login(u"new@example.com"_qs, kPassword, u"d"_qs, platformName())).error(),
      u"email_not_verified"_qs);

  // A success that signs nobody in is refused: later requests would send "Bearer " alone.
  for (const std::string body : {R"({"record": {"email": "ann@example.com"}})",
                                 R"({"token": "", "record": {}})", R"({"token": null})"}) {
    fault("POST", "/v1/auth/login", 200, body);
    // The credentials are valid, so only the prepared reply can cause the refusal. The code is the
    // generic one even though the HTTP status was 200.
    const ApiException refused =
        apiError(client().login(u"ann@example.com"_qs, kPassword, u"d"_qs, platformName()));
    EXPECT_EQ(refused.error(), u"request_failed"_qs) << body;
  }
}

TEST_F(ApiClientTest, RegisterSendsActivationAndRecordsReferral) {
  const QString referral =
      test::run(client().fetchReferral(signedIn(u"host@example.com"_qs))).referralCode;
  ASSERT_FALSE(referral.isEmpty());

  for (const auto& [email, code] : std::vector<std::pair<QString, std::optional<QString>>>{
           {u"plain@example.com"_qs, std::nullopt}, {u"invited@example.com"_qs, referral}}) {
    const RegisterResult result = test::run(client().registerAccount(
        u"device_9"_qs, email, kPassword, kPassword, platformName(), code));
    EXPECT_TRUE(result.verificationEmailSent);
  }
  // The outbox is searched as text, which keeps the test independent of the layout of its JSON.
  const auto outbox = testbed.call("GET", u"/testbed/outbox"_qs);
  ASSERT_EQ(outbox.status, 200);
  EXPECT_NE(outbox.body.dump().find("invited@example.com"), std::string::npos);
  EXPECT_NE(outbox.body.dump().find("plain@example.com"), std::string::npos);
  const auto state = testbed.call("GET", u"/testbed/state"_qs);
  EXPECT_NE(state.body.dump().find(referral.toStdString()), std::string::npos);

  // The loop above has already registered this address, so a second attempt with otherwise valid
  // data has to fail.
  EXPECT_EQ(apiError(client().registerAccount(u"d"_qs, u"plain@example.com"_qs, kPassword,
                                              kPassword, platformName(), std::nullopt))
                .error(),
            u"registration_failed"_qs);
  // Both follow-up mails complete without a reply body of interest.
  test::run(client().requestVerification(u"plain@example.com"_qs));
  test::run(client().requestPasswordReset(u"plain@example.com"_qs));
}

TEST_F(ApiClientTest, DeviceBindingHonoursTheLimit) {
  const QString token = signedIn(u"dev@example.com"_qs);
  // The limit has to be lowered before the first registration: device_a then takes the only place
  // and device_b is refused.
  testbed.control(u"/testbed/device-limit"_qs,
                  Json{{"email", "dev@example.com"}, {"device_limit", 1}});
  const DeviceRegistration first = test::run(
      client().registerDevice(u"device_a"_qs, deviceDisplayName(), platformName(), token));
  EXPECT_FALSE(first.id.isEmpty());
  EXPECT_FALSE(first.token.isEmpty());
  const ApiException limited =
      apiError(client().registerDevice(u"device_b"_qs, deviceDisplayName(), platformName(), token));
  EXPECT_EQ(limited.error(), u"device_limited"_qs);

  const AccountSnapshot status = test::run(client().fetchStatus(token));
  // The refused device must not appear in the list. The size is asserted first because the next
  // line indexes the list.
  ASSERT_EQ(status.devices.size(), 1);
  EXPECT_EQ(status.devices[0].deviceId, u"device_a"_qs);
  // Revoking answers 204 with an empty body; the call completes normally.
  test::run(client().revokeDevice(first.id, token));
}

TEST_F(ApiClientTest, StatusCarriesARolledTokenOnceAndRetiresTheOldOne) {
  const QString token = signedIn(u"roll@example.com"_qs);
  const AccountSnapshot before = test::run(client().fetchStatus(token));
  EXPECT_EQ(before.state, u"active"_qs);
  EXPECT_FALSE(before.token.has_value());

  testbed.control(u"/testbed/roll-token"_qs, Json{{"email", "roll@example.com"}});
  // The old token still has to work for the request that delivers its replacement.
  const AccountSnapshot rolled = test::run(client().fetchStatus(token));
  ASSERT_TRUE(rolled.token.has_value());
  EXPECT_NE(*rolled.token, token);
  EXPECT_EQ(test::run(client().fetchStatus(*rolled.token)).state, u"active"_qs);
  // Checked after the new token has been used once, so this does not show whether delivery or
  // first use retires the old one.
  const ApiException expired = apiError(client().fetchStatus(token));
  EXPECT_EQ(expired.statusCode(), 401);
  EXPECT_EQ(expired.error(), u"session_expired"_qs);
}

TEST_F(ApiClientTest, NotificationsAndMarkRead) {
  const QString token = signedIn(u"note@example.com"_qs);
  const auto added =
      testbed.control(u"/testbed/notifications"_qs, Json{{"email", "note@example.com"},
                                                         {"title", "维护通知"},
                                                         {"body", "今晚维护"},
                                                         {"level", "critical"}});
  ASSERT_EQ(added.status, 200);
  const NotificationSnapshot before = test::run(client().fetchNotifications(token));
  // Looked up by title because the account may hold other notifications. For the same reason the
  // unread count is later compared with its earlier value and not with a fixed number.
  const auto it = std::find_if(before.items.begin(), before.items.end(),
                               [](const AppNotification& n) { return n.title == u"维护通知"_qs; });
  // Must be fatal, since the lines below dereference the iterator.
  ASSERT_NE(it, before.items.end());
  EXPECT_TRUE(it->unread);
  EXPECT_EQ(it->level, u"critical"_qs);
  test::run(client().markNotificationRead(it->id, token));
  const NotificationSnapshot after = test::run(client().fetchNotifications(token));
  EXPECT_EQ(after.unreadCount, before.unreadCount - 1);
}

TEST_F(ApiClientTest, ConfigurationAndNodeMetadata) {
  const QString token = signedIn(u"cfg@example.com"_qs);
  const DeviceRegistration device = test::run(
      client().registerDevice(u"device_c"_qs, deviceDisplayName(), platformName(), token));
  // Two tokens are needed: the one from the device registration and the account's session token.
  const Json config = test::run(client().fetchClientConfig(u"device_c"_qs, device.token, token));
  ASSERT_TRUE(config.contains("outbounds"));
  const auto& outbounds = config["outbounds"];
  EXPECT_TRUE(std::any_of(outbounds.begin(), outbounds.end(), [](const Json& o) {
    // The defaults let an outbound without a tag or type count as no match instead of throwing.
    return o.value("tag", "") == "proxy" && o.value("type", "") == "selector";
  }));
  const NodeDisplayMetaMap meta =
      test::run(client().fetchNodeDisplayMeta(u"device_c"_qs, device.token, token));
  EXPECT_FALSE(meta.isEmpty());

  // Only the device token is wrong. The session token is still good, so the error has to name the
  // device and not the session.
  const ApiException invalid =
      apiError(client().fetchClientConfig(u"device_c"_qs, u"forged"_qs, token));
  EXPECT_EQ(invalid.error(), u"invalid_device"_qs);

  // Any failure of the metadata request gives an empty map instead of an error.
  fault("GET", "/v1/config/node-meta", 500, "{}");
  EXPECT_TRUE(
      test::run(client().fetchNodeDisplayMeta(u"device_c"_qs, device.token, token)).isEmpty());
  // Of the three entries, the one with an empty tag and the one that is not an object are dropped.
  // HK-01 stays, and its empty flag becomes no value, which leaves a map of size 1.
  fault("GET", "/v1/config/node-meta", 200,
        R"({"nodes":[{"tag":"","flag":"x"},{"tag":"HK-01","flag":""},"junk"]})");
  const NodeDisplayMetaMap odd =
      test::run(client().fetchNodeDisplayMeta(u"device_c"_qs, device.token, token));
  ASSERT_EQ(odd.size(), 1);
  EXPECT_FALSE(odd.value(u"HK-01"_qs).flag.has_value());
}

TEST_F(ApiClientTest, ErrorRepliesBecomeTypedFailures) {
  const QString token = signedIn(u"err@example.com"_qs);
  fault("GET", "/v1/me/status", 500, "{}");
  // An error reply without an error code of its own keeps its HTTP status and gets the generic
  // code.
  const ApiException generic = apiError(client().fetchStatus(token));
  EXPECT_EQ(generic.statusCode(), 500);
  EXPECT_EQ(generic.error(), u"request_failed"_qs);

  fault("GET", "/v1/me/status", 502, "<html><body>Bad Gateway</body></html>", "text/html");
  // A body that is not JSON is reported as a parse failure even when the status is an error too.
  EXPECT_THROW(test::run(client().fetchStatus(token)), JsonParseError);

  // The brackets balance, so this is well-formed JSON nested 200,000 levels deep. It has to end in
  // an ordinary exception and not exhaust the stack.
  fault("GET", "/v1/me/status", 200, std::string(200000, '[') + std::string(200000, ']'));
  EXPECT_THROW(test::run(client().fetchStatus(token)), JsonParseError);

  // Invalid UTF-8 inside a string member arrives as replacement characters.
  const QByteArray invalidUtf8("{\"state\":\"active\",\"state_label\":\"\xC1\xBF\xFF\"}");
  // These bytes cannot be carried in a JSON string, so the body is handed over as Base64.
  injectFault(Json{{"method", "GET"},
                   {"path", "/v1/me/status"},
                   {"status", 200},
                   {"body_base64", invalidUtf8.toBase64().toStdString()}});
  const AccountSnapshot mangled = test::run(client().fetchStatus(token));
  EXPECT_EQ(mangled.state, u"active"_qs);
  EXPECT_TRUE(mangled.stateLabel.contains(QChar::ReplacementCharacter));

  // The service sends this body in GBK, as its content type says.
  fault("GET", "/v1/me/status", 200, "{\"state\":\"active\",\"state_label\":\"正常\"}",
        "application/json; charset=gbk");
  // Decoded as UTF-8, the GBK bytes would not give this text back, so the client must follow the
  // charset in the content type.
  EXPECT_EQ(test::run(client().fetchStatus(token)).stateLabel, u"正常"_qs);

  // Members of the wrong type do not fail the call: the array ["x"] turns into the text "[x]", and
  // a string in place of the device list gives an empty list.
  fault("GET", "/v1/me/status", 200, R"({"state":["x"],"devices":"none","subscription":7})");
  const AccountSnapshot odd = test::run(client().fetchStatus(token));
  EXPECT_EQ(odd.state, u"[x]"_qs);
  EXPECT_TRUE(odd.devices.isEmpty());

  // One space repeated this often is 1,024 bytes over the limit. Blank text would also fail to
  // parse, so expecting NetworkError shows that the size check comes first.
  injectFault(Json{{"method", "GET"},
                   {"path", "/v1/me/status"},
                   {"status", 200},
                   {"body", " "},
                   {"repeat", ApiClient::kMaxReplyBytes + 1024}});
  EXPECT_THROW(test::run(client().fetchStatus(token)), NetworkError);

  // The service keeps serving after all of that.
  EXPECT_EQ(test::run(client().fetchStatus(token)).state, u"active"_qs);
}

// The service never redirects; a redirect (to another address here, where a listener counts
// who connects) is refused with an error that says so, and no request, token or device token
// leaves for the other origin.
TEST_F(ApiClientTest, ARedirectIsRefusedAndNothingGoesElsewhere) {
  QTcpServer elsewhere;
  ASSERT_TRUE(elsewhere.listen(QHostAddress(u"127.0.0.2"_qs), 0));
  int connections = 0;
  QObject::connect(&elsewhere, &QTcpServer::newConnection, [&] {
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket* socket = elsewhere.nextPendingConnection()) {
      ++connections;
      socket->deleteLater();
    }
  });
  const QString token = signedIn(u"redirect@example.com"_qs);
  const std::string target =
      "https://127.0.0.2:" + std::to_string(elsewhere.serverPort()) + "/v1/me/status";
  // HTTP lets a client change the method for some of these codes, while 307 and 308 preserve it.
  // All five have to be refused alike.
  for (const int status : {301, 302, 303, 307, 308}) {
    injectFault(Json{{"method", "GET"},
                     {"path", "/v1/me/status"},
                     {"status", status},
                     {"body", "{}"},
                     {"location", target}});
    // EXPECT_THROW would check only the type; here the message must also mention the redirect and
    // name the target host.
    try {
      test::run(client().fetchStatus(token));
      ADD_FAILURE() << status << " was followed";
    } catch (const NetworkError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("redirected"), std::string::npos) << what;
      EXPECT_NE(what.find("127.0.0.2"), std::string::npos) << what;
    }
  }
  // The same for a request that carries the device token.
  injectFault(Json{
      {"method", "GET"}, {"path", "/v1/config/sing-box"}, {"status", 302}, {"location", target}});
  EXPECT_THROW(test::run(client().fetchClientConfig(u"d"_qs, u"device-token"_qs, token)),
               NetworkError);
  // The counter covers connections the handler has taken, the next check any still waiting in the
  // queue.
  EXPECT_EQ(connections, 0);
  EXPECT_FALSE(elsewhere.hasPendingConnections());
}

TEST_F(ApiClientTest, StalledReplyTimesOut) {
  const QString token = signedIn(u"slow@example.com"_qs);
  // The reply is held for 5,000 ms and the client gives up after 800 ms. If the limit were
  // ignored, a valid reply would arrive and nothing would be thrown.
  fault("GET", "/v1/me/status", 200, "{}", "application/json", 5000);
  // The product limit is 12 s; a shorter one keeps this test quick.
  EXPECT_THROW(test::run(client(800ms).fetchStatus(token)), RequestTimeout);
}

TEST_F(ApiClientTest, MissingOrUnknownBearerIsSessionExpired) {
  // An unknown token gives the same status and code as a retired one, so callers can handle both
  // in one way.
  const ApiException e = apiError(client().fetchReferral(u"not-a-token"_qs));
  EXPECT_EQ(e.statusCode(), 401);
  EXPECT_EQ(e.error(), u"session_expired"_qs);
}

}  // namespace
}  // namespace nimbo
