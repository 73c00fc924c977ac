// The stand-in subscription service, run as a real child process and driven over HTTPS.
#include "testbed/service_process.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <future>
#include <set>

namespace nimbo::testbed_test {
namespace {

// 0 when a TCP connect to 127.0.0.1:port succeeds, else the errno of the failure.
int connectError(int port) {
  // SOCK_CLOEXEC keeps this descriptor from being inherited by a program the test process executes
  // while the probe is open. If socket() fails, fd is -1 and connect() below fails with EBADF,
  // which matches neither of the two results the caller expects.
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  int result = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  // errno has to be copied before close(), which may overwrite it.
  int error = result == 0 ? 0 : errno;
  ::close(fd);
  return error;
}

// rfind with position 0 can match only at the very start, so it works as a prefix test. With the
// origin "o", "o/v1/a" becomes "/v1/a"; a link that starts with something else comes back whole,
// and the request made with it then shows the mismatch.
std::string pathOf(const std::string& link, const std::string& origin) {
  return link.rfind(origin, 0) == 0 ? link.substr(origin.size()) : link;
}

class ServiceTest : public testing::Test {
 protected:
  // The assertions here are fatal: when one fails, googletest skips the test body but still runs
  // TearDown.
  void SetUp() override {
    ASSERT_FALSE(ServiceProcess::program().empty()) << "NIMBO_TESTBED_SERVICE is not set";
    service_ = std::make_unique<ServiceProcess>(dir_.path() / "data", dir_.path() / "log");
    // Creating the object and starting the process are separate steps, which lets
    // StateSurvivesARestart stop and start the same object over the same directory.
    ASSERT_TRUE(service_->start()) << service_->failure;
  }

  // A failure is easier to read next to what the service itself logged.
  void TearDown() override {
    // service_ is still null when SetUp stopped at its first assertion, so the pointer is tested
    // before the log is read.
    if (HasFailure() && service_) std::fprintf(stderr, "service log:\n%s", service_->log().c_str());
  }

  ServiceProcess& service() { return *service_; }

  // Creates an account through the control API and returns its auth token.
  std::string createAccount(Json request) {
    // request is a by-value copy, so adding the default leaves the caller's JSON alone. Tests that
    // sign in later rely on this exact password.
    if (!request.contains("password")) request["password"] = "password1";
    Reply reply = service().post("/testbed/accounts", request);
    // A fatal ASSERT needs a function returning void. This one returns a value, so it records the
    // failure and carries on, and a reply without a token yields an empty string.
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().value("token", "");
  }

  // Returns the binding as the service describes it. Its "token" goes into fetchConfig and its
  // "id" into the revoke path; the id is not the device_id the caller chose.
  Json bindDevice(const std::string& token, const std::string& deviceId) {
    Reply reply = service().post(
        "/v1/devices/register",
        {{"device_id", deviceId}, {"name", "Nimbo linux"}, {"platform", "linux"}}, token);
    EXPECT_EQ(reply.status, 200) << reply.body;
    return reply.json().value("device", Json::object());
  }

  // Two credentials travel here: the account token as a separate argument of get(), the device
  // token in the query. The values are joined in without percent-encoding, so callers must pass
  // ids that need none, such as "dev-a".
  Reply fetchConfig(const std::string& token, const std::string& deviceId,
                    const std::string& deviceToken, const std::string& which = "sing-box") {
    return service().get(
        "/v1/config/" + which + "?device_id=" + deviceId + "&device_token=" + deviceToken, token);
  }

  // Members are destroyed in reverse order of declaration, so the service object goes before the
  // directory its paths point into. Keep dir_ first.
  TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
};

// Each step feeds the next: the outbox gives the link, the link unlocks sign-in, sign-in gives the
// account token, that token binds the device, and both tokens together fetch the configuration.
// Reordering the steps breaks the chain.
TEST_F(ServiceTest, NewUserRegistersVerifiesSignsInAndDownloadsAConfiguration) {
  Json registration = {{"email", "Alice@Example.com"},
                       {"password", "correct horse"},
                       {"passwordConfirm", "correct horse"},
                       {"referral_code", "  FRIEND1 "},
                       {"device_id", "dev-a"},
                       {"device_platform", "linux"}};
  Reply registered = service().post("/v1/auth/register", registration);
  ASSERT_EQ(registered.status, 200) << registered.body;
  // The whole object is compared, so an additional member in the reply, a token for instance,
  // would fail the test.
  EXPECT_EQ(registered.json(), Json({{"verificationEmailSent", true}}));

  Json login = {{"email", "alice@example.com"}, {"password", "correct horse"}};
  // The same body signs in successfully further down, so verification is what makes the difference
  // here.
  EXPECT_EQ(service().post("/v1/auth/login", login).error(), "email_not_verified");

  Json messages = service().get("/testbed/outbox").json()["messages"];
  // Fatal, because the link is read from element 0 and converting a missing one to a string would
  // throw.
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["to"], "alice@example.com");
  EXPECT_EQ(messages[0]["kind"], "verification");
  std::string link = messages[0]["link"];
  ASSERT_EQ(link.rfind(service().origin() + "/v1/auth/verify?token=", 0), 0u) << link;
  EXPECT_NE(service().log().find(link), std::string::npos);
  // get() is given a path, so the origin is cut off the link first.
  EXPECT_EQ(service().get(pathOf(link, service().origin())).status, 200);

  Reply signedIn = service().post("/v1/auth/login", login);
  ASSERT_EQ(signedIn.status, 200) << signedIn.body;
  std::string token = signedIn.json()["token"];
  EXPECT_EQ(signedIn.json()["record"]["email"], "alice@example.com");

  Json device = bindDevice(token, "dev-a");
  ASSERT_FALSE(device.value("token", "").empty());

  Json status = service().get("/v1/me/status", token).json();
  EXPECT_EQ(status["state"], "active");  // the one-day trial of a new account
  EXPECT_TRUE(status["subscription"]["expire_at"].is_string());
  ASSERT_EQ(status["devices"].size(), 1u);
  EXPECT_EQ(status["devices"][0]["device_id"], "dev-a");
  EXPECT_EQ(status["devices"][0]["id"], device["id"]);
  // A token appears in a status reply when it has been rolled, as StatusReplyRollsTheTokenOnce
  // shows; nothing rolled this one.
  EXPECT_FALSE(status.contains("token"));

  Reply config = fetchConfig(token, "dev-a", device["token"]);
  ASSERT_EQ(config.status, 200) << config.body;
  Json outbounds = config.json()["outbounds"];
  std::set<std::string> nodeTags, nodeTypes;
  // Stays null when the reply has no selector, and then the check of its tag below fails.
  Json selector;
  for (const Json& outbound : outbounds) {
    std::string type = outbound["type"];
    if (type == "selector") selector = outbound;
    // These three are groups or the direct route and not servers, so they are left out of the node
    // sets and the address checks.
    if (type == "selector" || type == "urltest" || type == "direct") continue;
    nodeTags.insert(outbound["tag"].get<std::string>());
    nodeTypes.insert(type);
    EXPECT_EQ(outbound["server"], "127.0.0.1");
    EXPECT_GT(outbound["server_port"].get<int>(), 0);
  }
  // Sets drop duplicates, so this asks for ten distinct tags, and the next line for five distinct
  // protocol types.
  EXPECT_GE(nodeTags.size(), 10u);
  EXPECT_GE(nodeTypes.size(), 5u);
  EXPECT_EQ(selector["tag"], "proxy");
  // A sing-box selector can switch only to tags it lists, so a node missing from the list could
  // not be picked.
  for (const std::string& tag : nodeTags) {
    EXPECT_NE(std::find(selector["outbounds"].begin(), selector["outbounds"].end(), tag),
              selector["outbounds"].end())
        << tag;
  }
  // "final" names the outbound for traffic that no route rule matched; it has to be the selector's
  // tag, checked above, for the chosen node to carry that traffic.
  EXPECT_EQ(config.json()["route"]["final"], "proxy");
  EXPECT_EQ(config.json()["inbounds"][0]["type"], "mixed");

  Json meta = fetchConfig(token, "dev-a", device["token"], "node-meta").json()["nodes"];
  EXPECT_FALSE(meta.empty());
  EXPECT_LT(meta.size(), nodeTags.size());  // display data for some nodes only
  for (const Json& entry : meta) EXPECT_TRUE(nodeTags.count(entry["tag"].get<std::string>()));

  Json referral = service().get("/v1/me/referral", token).json();
  std::string code = referral["referral_code"];
  // Checked before the search below, because an empty code would be found in any link.
  EXPECT_FALSE(code.empty());
  EXPECT_NE(referral["share_link"].get<std::string>().find(code), std::string::npos);
  EXPECT_EQ(service().get("/testbed/state").json()["accounts"][0]["referred_by"], "FRIEND1");
}

// Three accounts are set up in different conditions, ordinary, unverified and locked, all with the
// default password from createAccount. A refusal of the right password can then come only from the
// account's condition.
TEST_F(ServiceTest, RefusesBadSignInsAndRegistrations) {
  createAccount({{"email", "bob@example.com"}});
  createAccount({{"email", "carol@example.com"}, {"verified", false}});
  createAccount({{"email", "dave@example.com"}, {"locked", true}});
  auto signIn = [](const char* email, const char* password) {
    return Json{{"email", email}, {"password", password}};
  };
  auto signUp = [](const char* email, const char* password, const char* confirmation) {
    return Json{{"email", email}, {"password", password}, {"passwordConfirm", confirmation}};
  };
  struct Case {
    const char* path;
    Json body;
    int status;
    const char* error;
  } cases[] = {
      {"/v1/auth/login", signIn("bob@example.com", "wrong-password"), 400, "invalid_credentials"},
      {"/v1/auth/login", signIn("nobody@example.com", "password1"), 400, "invalid_credentials"},
      {"/v1/auth/login", signIn("carol@example.com", "password1"), 403, "email_not_verified"},
      {"/v1/auth/login", signIn("dave@example.com", "password1"), 403, "locked"},
      {"/v1/auth/register", signUp("BOB@example.com", "password1", "password1"), 400,
       "registration_failed"},
      {"/v1/auth/register", signUp("eve@example.com", "short", "short"), 400, "password_too_short"},
      {"/v1/auth/register", signUp("eve@example.com", "password1", "password2"), 400,
       "password_mismatch"},
      {"/v1/auth/register", signUp("not-an-address", "password1", "password1"), 400,
       "invalid_email"},
  };
  for (const Case& c : cases) {
    Reply reply = service().post(c.path, c.body);
    EXPECT_EQ(reply.status, c.status) << c.body.dump();
    EXPECT_EQ(reply.error(), c.error) << c.body.dump();
  }
  // Mixed case and a trailing space still find the account. It also shows that the one wrong
  // password tried above did not lock bob out.
  EXPECT_EQ(service().post("/v1/auth/login", signIn("Bob@Example.com ", "password1")).status, 200);
}

// With a limit of 2, d1 and d2 fill the places and d3 is refused. Revoking d2 leaves one active
// binding, so d3 then fits.
TEST_F(ServiceTest, DeviceLimitCountsActiveBindings) {
  std::string token = createAccount({{"email", "frank@example.com"}, {"device_limit", 2}});
  Json first = bindDevice(token, "d1");
  Json second = bindDevice(token, "d2");

  // Posted directly, since bindDevice would record the expected refusal as a failure.
  Reply third = service().post("/v1/devices/register", {{"device_id", "d3"}}, token);
  EXPECT_EQ(third.status, 403);
  EXPECT_EQ(third.error(), "device_limited");

  Json again = bindDevice(token, "d1");  // the same device keeps its binding
  // Both places are taken at this point, so this also shows that a device already bound is not
  // measured against the limit again.
  EXPECT_EQ(again["id"], first["id"]);
  EXPECT_EQ(again["token"], first["token"]);

  Reply revoked =
      service().post("/v1/devices/" + second["id"].get<std::string>() + "/revoke", nullptr, token);
  EXPECT_EQ(revoked.status, 204);
  EXPECT_TRUE(revoked.body.empty());
  EXPECT_EQ(service().post("/v1/devices/dev_unknown/revoke", nullptr, token).error(), "not_found");
  // The account itself is in order, so the refusal comes from the revoked binding, whose token no
  // longer counts.
  EXPECT_EQ(fetchConfig(token, "d2", second["token"]).error(), "invalid_device");
  EXPECT_FALSE(bindDevice(token, "d3").value("token", "").empty());

  Json devices = service().get("/v1/me/status", token).json()["devices"];
  // A revoked binding stays in the list: d1, d2 and d3 make three entries though two are active.
  // Index 1 is d2, as the list follows the order of registration.
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices[1]["status"], "revoked");

  // Zero means no limit: d1 and d3 are still active, and d4 is accepted on top of them.
  service().post("/testbed/device-limit", {{"email", "frank@example.com"}, {"device_limit", 0}});
  EXPECT_EQ(service().post("/v1/devices/register", {{"device_id", "d4"}}, token).status, 200);
}

TEST_F(ServiceTest, PlanStateDecidesStatusAndConfiguration) {
  // "past_expiry" sends just a date in the past and must be reported as expired. "traffic" uses
  // 100 of 100 GB, so reaching the limit already counts as exceeding it. "pending" has its own
  // state, yet its configuration is refused with the error of an account without a subscription.
  struct Case {
    const char* name;
    Json plan;  // sent to /testbed/plan; "lock" locks the account instead
    const char* state;
    int configStatus;
    const char* configError;
  } cases[] = {
      {"active", Json::object(), "active", 200, ""},
      {"expired", {{"state", "expired"}}, "expired", 403, "expired"},
      {"past_expiry", {{"expire_at", "2020-01-01T00:00:00Z"}}, "expired", 403, "expired"},
      {"traffic",
       {{"traffic_used_gb", 100}, {"traffic_limit_gb", 100}},
       "traffic_exceeded",
       403,
       "traffic_exceeded"},
      {"none", {{"state", "no_subscription"}}, "no_subscription", 403, "no_subscription"},
      {"pending",
       {{"state", "pending"}, {"state_label", "审核中"}},
       "pending",
       403,
       "no_subscription"},
      {"locked", "lock", "locked", 403, "locked"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string email = std::string(c.name) + "@example.com";
    std::string token = createAccount({{"email", email}});
    // Bound before the plan changes, so a refused configuration is due to the plan or the lock and
    // not to a missing device.
    Json device = bindDevice(token, "pc");
    if (c.plan == "lock") {
      service().post("/testbed/lock", {{"email", email}});
    } else {
      Json plan = c.plan;
      plan["email"] = email;
      EXPECT_EQ(service().post("/testbed/plan", plan).status, 200);
    }
    // Status must still answer with the token issued earlier, even for the locked account, whose
    // new sign-ins are refused.
    Json status = service().get("/v1/me/status", token).json();
    EXPECT_EQ(status["state"], c.state);
    // Just the pending case sends a label; for the others the service has to supply one itself.
    EXPECT_FALSE(status["state_label"].get<std::string>().empty());
    Reply config = fetchConfig(token, "pc", device["token"]);
    EXPECT_EQ(config.status, c.configStatus);
    if (c.configStatus != 200) {
      EXPECT_EQ(config.error(), c.configError);
    }
  }
}

// Asking for a roll changes nothing visible at first: the old token works for one more status
// request, whose reply carries the replacement. From then on the old one is refused.
TEST_F(ServiceTest, StatusReplyRollsTheTokenOnce) {
  std::string token = createAccount({{"email", "grace@example.com"}});
  ASSERT_EQ(service().post("/testbed/roll-token", {{"email", "grace@example.com"}}).status, 200);

  Json status = service().get("/v1/me/status", token).json();
  // Fatal, because reading a missing token as a string on the next line would throw.
  ASSERT_TRUE(status.contains("token"));
  std::string rolled = status["token"];
  EXPECT_NE(rolled, token);

  EXPECT_EQ(service().get("/v1/me/status", token).error(), "session_expired");
  Reply next = service().get("/v1/me/status", rolled);
  EXPECT_EQ(next.status, 200);
  EXPECT_FALSE(next.json().contains("token"));
  EXPECT_EQ(service().get("/v1/me/notifications").status, 401);
}

TEST_F(ServiceTest, BadRequestsGetAJsonErrorAndTheServiceKeepsServing) {
  // This account is for the last check, a normal sign-in after all the bad bodies.
  createAccount({{"email", "heidi@example.com"}});
  // Bodies are raw strings because several of them are not JSON that a serializer could produce.
  // The 100000 nested brackets would exhaust the stack of a parser that recurses without a depth
  // limit. 2u << 20 is 2097152 characters, 2 MiB, twice the size in the case name. The last two
  // rows hold the control API to the same error reply.
  struct Case {
    const char* name;
    const char* path;
    std::string body;
  } cases[] = {
      {"not json", "/v1/auth/login", "{\"email\":"},
      {"not an object", "/v1/auth/login", "[\"heidi@example.com\"]"},
      {"wrong type", "/v1/auth/login", R"({"email":5,"password":"password1"})"},
      {"missing member", "/v1/auth/login", R"({"email":"heidi@example.com"})"},
      {"invalid utf-8", "/v1/auth/login", "{\"email\":\"\xff\xfe\",\"password\":\"x\"}"},
      {"deeply nested", "/v1/auth/register", std::string(100000, '[') + std::string(100000, ']')},
      {"over 1 MiB", "/v1/auth/register", R"({"email":")" + std::string(2u << 20, 'a') + R"("})"},
      {"bad control member", "/testbed/faults", R"({"path":"/v1/me/status","status":"x"})"},
      {"bad plan", "/testbed/plan", R"({"email":"heidi@example.com","device_limit":-1})"},
  };
  for (const Case& c : cases) {
    Reply reply = service().postRaw(c.path, c.body);
    EXPECT_EQ(reply.status, 400) << c.name;
    EXPECT_EQ(reply.error(), "invalid_request") << c.name << ": " << reply.body;
  }
  Reply unknown = service().get("/v1/unknown");
  EXPECT_EQ(unknown.status, 404);
  EXPECT_EQ(unknown.error(), "not_found");
  EXPECT_EQ(service().get("/v1/me/status", "no-such-token").error(), "session_expired");
  EXPECT_EQ(service()
                .post("/v1/auth/login", {{"email", "heidi@example.com"}, {"password", "password1"}})
                .status,
            200);
}

// A fault is matched by path and, if given, by method, and is used up by the requests it answers.
// Faults left over from one step would catch requests of the next, so each step spends or clears
// its own.
TEST_F(ServiceTest, InjectedFaultsAnswerInsteadOfTheService) {
  std::string token = createAccount({{"email", "ivan@example.com"}});
  // The lambda returns nothing, as ASSERT_EQ requires. A failure there leaves the lambda but not
  // the test, which goes on to the next request.
  auto inject = [this](const Json& fault) {
    Reply reply = service().post("/testbed/faults", fault);
    ASSERT_EQ(reply.status, 200) << reply.body;
  };

  inject({{"method", "GET"},
          {"path", "/v1/me/status"},
          {"status", 502},
          {"body", "<html><body>Bad gateway</body></html>"},
          {"content_type", "text/html"}});
  Reply html = service().get("/v1/me/status", token);
  EXPECT_EQ(html.status, 502);
  EXPECT_EQ(html.contentType, "text/html");
  EXPECT_EQ(html.body, "<html><body>Bad gateway</body></html>");
  EXPECT_EQ(service().get("/v1/me/status", token).status, 200);  // used up after one request

  // The body is written as ordinary text and must leave the service in the charset named by the
  // content type: in GBK the two characters are the bytes cc d7 and b2 cd.
  inject({{"path", "/v1/me/referral"},
          {"status", 200},
          {"body", R"({"referral_code":"套餐"})"},
          {"content_type", "application/json; charset=gbk"}});
  EXPECT_EQ(service().get("/v1/me/referral", token).body,
            "{\"referral_code\":\"\xcc\xd7\xb2\xcd\"}");

  // body_base64 carries bytes that a JSON string cannot: "/w==" is the single byte ff, which is
  // not valid UTF-8. The two uses are spent on two different paths under the wildcard, so nothing
  // is left for the steps below.
  inject({{"path", "/v1/me/*"}, {"status", 200}, {"body_base64", "/w=="}, {"times", 2}});
  EXPECT_EQ(service().get("/v1/me/notifications", token).body, "\xff");
  EXPECT_EQ(service().get("/v1/me/status", token).body, "\xff");

  inject({{"method", "POST"}, {"path", "/v1/devices/register"}, {"status", 204}});
  Reply empty = service().post("/v1/devices/register", {{"device_id", "x"}}, token);
  EXPECT_EQ(empty.status, 204);
  EXPECT_TRUE(empty.body.empty());

  // Without a status the fault only delays: after 600 ms the service's own answer follows.
  inject({{"path", "/v1/me/status"}, {"stall_ms", 600}});
  auto started = std::chrono::steady_clock::now();
  Reply stalled = service().get("/v1/me/status", token);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(600));
  EXPECT_EQ(stalled.status, 200);
  EXPECT_EQ(stalled.json()["state"], "active");

  // None of the five uses has been spent when the faults are cleared, so the 200 below shows that
  // the clearing worked.
  inject({{"path", "/v1/me/status"}, {"status", 500}, {"times", 5}});
  ASSERT_EQ(service().post("/testbed/faults/clear", Json::object()).status, 200);
  EXPECT_EQ(service().get("/v1/me/status", token).status, 200);
}

// A test holding a request in a stalled fault learns from the fault list when the request has
// arrived; with wait_ms the list answers at that moment instead of being polled.
TEST_F(ServiceTest, FaultListWaitsUntilTheFaultsAreUsedUp) {
  std::string token = createAccount({{"email", "ken@example.com"}});
  // The 300 ms stall keeps the request made below open after it has taken the fault.
  ASSERT_EQ(
      service().post("/testbed/faults", {{"path", "/v1/me/status"}, {"stall_ms", 300}}).status,
      200);
  // Nothing takes the fault: the answer comes when the wait runs out, fault still listed.
  Reply waited = service().get("/testbed/faults?wait_ms=50");
  ASSERT_EQ(waited.status, 200) << waited.body;
  EXPECT_EQ(waited.json()["faults"].size(), 1u);

  // launch::async forces a separate thread; a deferred call would not start until get(), and the
  // wait below would then find nobody taking the fault.
  auto held = std::async(std::launch::async, [&] { return service().get("/v1/me/status", token); });
  Reply used = service().get("/testbed/faults?wait_ms=30000");
  EXPECT_EQ(used.status, 200) << used.body;
  EXPECT_EQ(used.json()["faults"], Json::array());
  EXPECT_EQ(held.get().status, 200);

  // 30000 was accepted above and 60001 is too much, so there is an upper bound. "5ms" shows that
  // the whole value must be a number, not just its beginning.
  for (const char* bad : {"-1", "60001", "soon", "5ms"}) {
    Reply refused = service().get(std::string("/testbed/faults?wait_ms=") + bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.error(), "invalid_request") << bad;
  }
}

// Leaves one trace of each kind before the restart, namely a session, a device binding, a password
// and notifications, and then reads each of them back.
TEST_F(ServiceTest, StateSurvivesARestart) {
  std::string token = createAccount({{"email", "judy@example.com"}});
  Json device = bindDevice(token, "laptop");
  Reply added =
      service().post("/testbed/notifications",
                     {{"email", "judy@example.com"}, {"title", "维护通知"}, {"level", "warning"}});
  // The id is needed to mark this one of the two notifications as read.
  std::string id = added.json()["id"];
  service().post("/testbed/notifications", {{"email", "judy@example.com"}, {"title", "Hello"}});
  EXPECT_EQ(service().get("/v1/me/notifications", token).json()["unread_count"], 2);
  Reply read = service().post("/v1/me/notifications/" + id + "/read", nullptr, token);
  EXPECT_EQ(read.status, 204);

  // Fatal, as is the start after it: without a real restart the checks below would prove nothing
  // about saved state.
  ASSERT_EQ(service().stop(), 0);
  ASSERT_TRUE(service().start()) << service().failure;

  Json notifications = service().get("/v1/me/notifications", token).json();
  // Two notifications less the one read leaves one unread, while both stay listed.
  EXPECT_EQ(notifications["unread_count"], 1);
  EXPECT_EQ(notifications["items"].size(), 2u);
  EXPECT_EQ(fetchConfig(token, "laptop", device["token"]).status, 200);
  EXPECT_EQ(service()
                .post("/v1/auth/login", {{"email", "judy@example.com"}, {"password", "password1"}})
                .status,
            200);
}

// Compares what the configuration promises with what the service says about its listeners, and
// both with a real connection attempt.
TEST_F(ServiceTest, NodePortsAcceptOrRefuseConnections) {
  std::string token = createAccount({{"email", "ken@example.com"}});
  Json device = bindDevice(token, "pc");
  Json outbounds = fetchConfig(token, "pc", device["token"]).json()["outbounds"];
  Json listeners = service().get("/testbed/state").json()["listeners"];

  int reachable = 0, refused = 0;
  for (const Json& outbound : outbounds) {
    // Groups such as the selector have no port to try.
    if (!outbound.contains("server_port")) continue;
    int port = outbound["server_port"];
    auto listener = std::find_if(listeners.begin(), listeners.end(),
                                 [&](const Json& entry) { return entry["port"] == port; });
    // Fatal, because the iterator is dereferenced below.
    ASSERT_NE(listener, listeners.end()) << outbound["tag"];
    int error = connectError(port);
    if ((*listener)["reachable"] == true) {
      EXPECT_EQ(error, 0) << outbound["tag"];
      ++reachable;
    } else {
      // The refusal must be immediate and of this kind; a timeout or another error does not count.
      EXPECT_EQ(error, ECONNREFUSED) << outbound["tag"];
      ++refused;
    }
  }
  // Both kinds must occur, otherwise one branch of the loop could go untested, or the loop could
  // find no nodes, and the test would still pass.
  EXPECT_GT(reachable, 0);
  EXPECT_GT(refused, 0);
}

// Uses TEST without the fixture, since no service should be running here; each run is expected to
// end by itself.
TEST(ServiceCommandLineTest, RefusesWhatItCannotServeSafely) {
  ASSERT_FALSE(ServiceProcess::program().empty()) << "NIMBO_TESTBED_SERVICE is not set";
  TempDir dir;
  std::filesystem::create_directories(dir.path() / "broken");
  const std::string brokenState = "{\"format\":1,\"accounts\":";
  // The temporary stream is closed at the end of the statement, so the truncated JSON is on disk
  // before a service reads it.
  std::ofstream(dir.path() / "broken" / "state.json") << brokenState;
  // Exit code 2 stands for a refused command line, here an address that is not loopback or a
  // missing --data; 1 stands for arguments that are fine with a state file that cannot be read.
  struct Case {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"--listen", "0.0.0.0:0", "--data", (dir.path() / "a").string()}, 2},
      {{"--listen", "192.168.1.10:8443", "--data", (dir.path() / "a").string()}, 2},
      {{"--listen", "127.0.0.1:0"}, 2},
      {{"--listen", "127.0.0.1:0", "--data", (dir.path() / "broken").string()}, 1},
  };
  for (const Case& c : cases) {
    ServiceProcess service(dir.path() / "unused", dir.path() / "log");
    std::string line;
    EXPECT_EQ(service.runToExit(c.args, &line), c.exitCode) << c.args[1];
    EXPECT_EQ(line, "") << c.args[1];
  }
  // The unreadable state must survive byte for byte, not be replaced by a fresh one. The check
  // after it shows that the refused addresses were turned down before the data directory was
  // created.
  std::ifstream kept(dir.path() / "broken" / "state.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), brokenState);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
}

}  // namespace
}  // namespace nimbo::testbed_test
