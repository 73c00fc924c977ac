// The control API under /testbed/: what tests use to set up and inspect the service.
#include "accounts.h"
#include "node_catalog.h"
#include "routes.h"

#include <charconv>
#include <fstream>
#include <sstream>

namespace nimbo::testbed {

namespace {

using namespace std::chrono_literals;

// The returned reference points into the document that `state` names, so use it only inside the
// update callback that supplied that document. A body without "email" and an unknown address both
// end in an ApiError.
Json& controlAccount(Json& state, const Json& body) {
  return requireAccount(state, requireString(body, "email"));
}

// A test account: verified and active unless the request says otherwise.
Json createAccount(ServiceContext& context, const Json& body) {
  // All checks and conversions run before the update at the end, so a request that fails one of
  // them leaves nothing behind.
  std::string email = normalizeEmail(requireString(body, "email"));
  std::string password = requireString(body, "password");
  if (!plausibleEmail(email)) invalidRequest("\"email\" is not an e-mail address");
  bool verified = optionalBool(body, "verified").value_or(true);
  bool locked = optionalBool(body, "locked").value_or(false);
  auto referral = optionalString(body, "referral_code");
  // Null means the member was absent and the account keeps the default nodes from makeAccount. An
  // empty array is not null and gives an account with no nodes.
  const Json* nodes = optionalArray(body, "nodes");

  Clock::time_point now = Clock::now();
  Json account = makeAccount(email, password, verified);
  // The defaults go into a copy, because `body` is const. The copy still holds "email" and
  // "password", but applyPlan only looks at plan members.
  Json plan = body;
  // A null state counts as absent. The contains() test has to come first, since operator[] would
  // insert the member.
  if (!plan.contains("state") || plan["state"].is_null()) plan["state"] = "active";
  // Only an active plan gets these defaults; {"state": "expired"} goes to applyPlan without an
  // expiry. Testing with contains() lets an explicit null "expire_at" through instead of turning
  // it into now + 720 hours.
  if (plan["state"] == "active") {
    if (!plan.contains("expire_at")) plan["expire_at"] = isoTime(now + 24h * 30);
    if (!plan.contains("traffic_limit_gb")) plan["traffic_limit_gb"] = 100;
  }
  applyPlan(account, plan, now);
  // The lock is not a plan member, so applyPlan does not cover it.
  account["locked"] = locked;
  if (referral) account["referral_code"] = *referral;
  if (!verified) account["verify_token"] = randomHex(20);
  if (nodes) {
    Json list = Json::array();
    // The size before the append is the index of the new node: 0 for the first, 1 for the second.
    for (const Json& node : *nodes) list.push_back(nodeFromRequest(node, list.size()));
    account["nodes"] = std::move(list);
  }
  // The token must be issued and the reply filled before the update, which moves `account` away.
  std::string token = issueAuthToken(account);
  Json reply{{"email", email},
             {"id", account["id"]},
             {"referral_code", account["referral_code"]},
             {"token", token}};
  if (!verified) reply["verify_token"] = account["verify_token"];

  // The duplicate check and the insert share one callback, so both see the same document. The
  // throw comes before the move and leaves the account list as it was.
  context.state.update([&](Json& state) {
    if (findAccount(state, email)) throw ApiError(409, "account_exists");
    state["accounts"].push_back(std::move(account));
  });
  return reply;
}

// The handlers keep a reference to `context`, which must therefore outlive the router. Each one
// parses the body before it enters update.
void installAccountControls(Router& router, ServiceContext& context) {
  router.post("/testbed/accounts", [&context](const auto& request, auto& response) {
    replyJson(response, 200, createAccount(context, parseObjectBody(request.body)));
  });

  router.post("/testbed/plan", [&context](const auto& request, auto& response) {
    Json body = parseObjectBody(request.body);
    context.state.update(
        [&](Json& state) { applyPlan(controlAccount(state, body), body, Clock::now()); });
    replyJson(response, 200, Json::object());
  });

  router.post("/testbed/device-limit", [&context](const auto& request, auto& response) {
    Json body = parseObjectBody(request.body);
    // Without this check a request lacking the member would succeed and change nothing, because
    // applyPlan skips members that are absent.
    if (!optionalInteger(body, "device_limit")) invalidRequest("\"device_limit\" is missing");
    // Passing on a plan with a single member keeps other members of the body from taking effect:
    // {"device_limit": 2, "state": "expired"} changes the limit alone.
    Json plan{{"device_limit", body["device_limit"]}};
    context.state.update(
        [&](Json& state) { applyPlan(controlAccount(state, body), plan, Clock::now()); });
    replyJson(response, 200, Json::object());
  });

  router.post("/testbed/lock", [&context](const auto& request, auto& response) {
    Json body = parseObjectBody(request.body);
    // A body with just "email" locks the account; unlocking takes an explicit false.
    bool locked = optionalBool(body, "locked").value_or(true);
    context.state.update([&](Json& state) { controlAccount(state, body)["locked"] = locked; });
    replyJson(response, 200, Json::object());
  });

  router.post("/testbed/notifications", [&context](const auto& request, auto& response) {
    Json body = parseObjectBody(request.body);
    // Built outside the update, so a bad member is reported before the state is touched.
    Json notification = makeNotification(body, Clock::now());
    std::string id = notification["id"];
    context.state.update(
        [&](Json& state) { controlAccount(state, body)["notifications"].push_back(notification); });
    replyJson(response, 200, Json{{"id", id}});
  });

  router.post("/testbed/roll-token", [&context](const auto& request, auto& response) {
    Json body = parseObjectBody(request.body);
    // This only sets a flag. The token is replaced later, when a status request finds the flag.
    context.state.update([&](Json& state) { controlAccount(state, body)["roll_token"] = true; });
    replyJson(response, 200, Json::object());
  });

  router.post("/testbed/nodes", [&context](const auto& request, auto& response) {
    Json body = parseObjectBody(request.body);
    const Json* nodes = optionalArray(body, "nodes");
    // Absence is an error here, unlike in account creation, but an empty array is accepted and
    // removes every node.
    if (!nodes) invalidRequest("\"nodes\" is missing");
    // The whole list is converted first, so one bad node leaves the account's previous nodes in
    // place.
    Json list = Json::array();
    for (const Json& node : *nodes) list.push_back(nodeFromRequest(node, list.size()));
    context.state.update([&](Json& state) { controlAccount(state, body)["nodes"] = list; });
    replyJson(response, 200, Json::object());
  });
}

void installInspectionControls(Router& router, ServiceContext& context) {
  router.post("/testbed/faults", [&context](const auto& request, auto& response) {
    // fromRequest throws on a bad member before add runs, so the list never holds half a fault.
    context.faults.add(Faults::fromRequest(parseObjectBody(request.body)));
    replyJson(response, 200, Json::object());
  });

  router.post("/testbed/faults/clear", [&context](const auto&, auto& response) {
    context.faults.clear();
    replyJson(response, 200, Json::object());
  });

  // With ?wait_ms=N the answer waits (at most N ms, up to a minute) until every fault is used
  // up, so a test sees the moment its request reached the service instead of polling for it.
  router.get("/testbed/faults", [&context](const auto& request, auto& response) {
    const std::string wait = request.get_param_value("wait_ms");
    // A missing parameter reads as an empty string, so "?wait_ms=" is also answered at once.
    if (wait.empty()) {
      replyJson(response, 200, Json{{"faults", context.faults.describe()}});
      return;
    }
    // from_chars must consume the whole text: "12x" stops early, "99999999999" overflows and sets
    // `error`, and "70000" parses but is over the limit. All three are refused.
    int ms = -1;
    const auto [end, error] = std::from_chars(wait.data(), wait.data() + wait.size(), ms);
    if (error != std::errc() || end != wait.data() + wait.size() || ms < 0 || ms > 60000) {
      invalidRequest("\"wait_ms\" must be 0 to 60000");
    }
    // This blocks the handler's thread for up to `ms`. If time runs out, the reply lists the
    // faults still left.
    replyJson(response, 200, Json{{"faults", context.faults.describeOnceUsed(ms)}});
  });

  router.get("/testbed/outbox", [&context](const auto& request, auto& response) {
    std::string to = normalizeEmail(request.get_param_value("to"));
    // The matches are copied into a list of their own, so the reply is written after view has
    // returned. An empty address selects every message.
    Json messages = context.state.view([&](const Json& state) {
      Json list = Json::array();
      for (const Json& message : state.at("outbox")) {
        if (to.empty() || message.value("to", "") == to) list.push_back(message);
      }
      return list;
    });
    replyJson(response, 200, Json{{"messages", messages}});
  });

  router.get("/testbed/real-nodes", [&context](const auto&, auto& response) {
    // The pointer is set only when the service was started with --real-core.
    if (!context.realNodes) throw ApiError(404, "no_real_nodes");
    replyJson(response, 200, context.realNodes->describe());
  });

  router.post("/testbed/real-nodes/clear", [&context](const auto&, auto& response) {
    if (!context.realNodes) throw ApiError(404, "no_real_nodes");
    context.realNodes->clearRequests();
    replyJson(response, 200, Json::object());
  });

  // The pattern admits no slash, and no dot except the one before "srs", so the name always means
  // a file directly inside ruleSetDir. Keep that when widening it, or names such as "../x" would
  // reach other directories.
  router.get(R"(/rules/([A-Za-z0-9_-]+\.srs))", [&context](const auto& request, auto& response) {
    if (context.ruleSetDir.empty()) throw ApiError(404, "not_found");
    std::ifstream in(context.ruleSetDir + "/" + request.matches[1].str(), std::ios::binary);
    if (!in) throw ApiError(404, "not_found");
    std::ostringstream bytes;
    // The file is read whole into memory. An empty file sets the stream's fail bit, but str() is
    // still empty and the reply is a normal 200.
    bytes << in.rdbuf();
    response.set_content(bytes.str(), "application/octet-stream");
  });

  router.get("/testbed/state", [&context](const auto&, auto& response) {
    // Listeners and faults are added to a copy, so they never enter the stored document. The three
    // parts are read one after another and need not show the same instant.
    Json document = context.state.view([](const Json& state) { return state; });
    document["listeners"] = context.listeners.describe();
    document["faults"] = context.faults.describe();
    replyJson(response, 200, document);
  });
}

}  // namespace

// main calls this before router.finish().
void installControlRoutes(Router& router, ServiceContext& context) {
  installAccountControls(router, context);
  installInspectionControls(router, context);
}

// Runs at each start with --demo-account. An existing account is left alone, password included,
// even if the command line now gives a different one.
void ensureDemoAccount(ServiceContext& context, const std::string& email,
                       const std::string& password) {
  Clock::time_point now = Clock::now();
  context.state.update([&](Json& state) {
    // Leaves only the callback, with the document unchanged.
    if (findAccount(state, email)) return;
    Json account = makeAccount(email, password, true);
    applyPlan(account,
              Json{{"state", "active"},
                   {"state_label", "年付套餐"},
                   {"state_reason", "套餐有效，到期前 7 天会提醒续费。"},
                   {"expire_at", isoTime(now + 24h * 200)},
                   {"traffic_used_gb", 37.5},
                   {"traffic_limit_gb", 200},
                   {"device_limit", 5}},
              now);
    account["devices"].push_back(makeDevice("demo-macbook", "MacBook Pro", "macos", now - 2h));
    Json phone = makeDevice("demo-phone", "Pixel 8", "android", now - 24h * 9);
    // makeDevice takes no status, so the one it chose is overwritten to show a device that is no
    // longer active.
    phone["status"] = "inactive";
    account["devices"].push_back(std::move(phone));

    // This one is marked read explicitly; the next two omit "unread" and take the default, true.
    account["notifications"].push_back(
        makeNotification(Json{{"title", "欢迎使用 Nimbo"},
                              {"body", "账号已开通，登录客户端即可自动绑定本机并连接。"},
                              {"level", "info"},
                              {"unread", false},
                              {"published_at", isoTime(now - 24h * 10)}},
                         now));
    account["notifications"].push_back(makeNotification(
        Json{{"title", "节点维护通知"},
             {"body", "香港 03 节点将于本周六 02:00-04:00 维护，期间请切换其他节点。"},
             {"level", "warning"},
             {"published_at", isoTime(now - 24h)}},
        now));
    // The link needs the real port, which is why main binds the socket before it builds the
    // context.
    account["notifications"].push_back(
        makeNotification(Json{{"title", "续费优惠"},
                              {"body", "续费年付套餐立享 8 折，优惠截止月底。"},
                              {"level", "success"},
                              {"action_label", "查看套餐"},
                              {"action_url", context.origin + "/login?tab=plans"},
                              {"published_at", isoTime(now - 2h)}},
                         now));
    state["accounts"].push_back(std::move(account));
  });
}

}  // namespace nimbo::testbed
