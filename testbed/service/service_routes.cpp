// The service API under /v1/: what the client calls.
#include "accounts.h"
#include "node_catalog.h"
#include "routes.h"

#include <cstdio>

namespace nimbo::testbed {

namespace {

// Counts UTF-8 characters by skipping continuation bytes, whose top two bits are 10. "é" is the
// bytes C3 A9: C3 counts, A9 does not, giving 1.
std::size_t codePoints(const std::string& text) {
  std::size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xc0) != 0x80) ++count;
  }
  return count;
}

// The account of the request's bearer token; 401 session_expired without a valid one.
Json& sessionAccount(Json& state, const httplib::Request& request) {
  // The result refers into the given state, so use it only inside the update callback that
  // supplied that state.
  return accountForToken(state, bearerToken(request));
}

Json deviceReply(const Json& device) {
  // Copies chosen fields instead of the whole stored device. The device is const, so all six keys
  // must exist: operator[] on a const JSON object does not add a missing one.
  return Json{{"device", Json{{"id", device["id"]},
                              {"token", device["token"]},
                              {"device_id", device["device_id"]},
                              {"name", device["name"]},
                              {"platform", device["platform"]},
                              {"status", device["status"]}}}};
}

// The account's nodes for a configuration request, after the device and plan checks.
Json configNodes(ServiceContext& context, const httplib::Request& request) {
  std::string deviceId = request.get_param_value("device_id");
  std::string deviceToken = request.get_param_value("device_token");
  // Session, device, plan and node checks run in this order inside one update, and the first that
  // fails decides the error the client sees.
  return context.state.update([&](Json& state) {
    Clock::time_point now = Clock::now();
    Json& account = sessionAccount(state, request);
    Json& device = requireDevice(account, deviceId, deviceToken);
    std::string plan = effectiveState(account, now);
    if (plan == "locked") throw ApiError(403, "locked");
    // A billing state is passed on under its own name as the error code; any other state that is
    // not active becomes no_subscription.
    if (plan != "active") throw ApiError(403, isBillingState(plan) ? plan : "no_subscription");
    // Indexing a missing "nodes" key yields null, which fails the array test, so missing,
    // malformed and empty lists all give the same 403.
    if (!account["nodes"].is_array() || account["nodes"].empty()) {
      throw ApiError(403, "no_active_nodes");
    }
    device["last_seen_at"] = isoTime(now);
    // The lambda returns by value, so the caller gets a copy of the nodes that stays usable after
    // the update ends.
    return account["nodes"];
  });
}

// The handlers keep a reference to the context, so it must outlive the server's use of these
// routes.
void installAuthRoutes(Router& router, ServiceContext& context) {
  router.post("/v1/auth/login", [&context](const auto& request, auto& response) {
    Json body = parseObjectBody(request.body);
    std::string email = requireString(body, "email");
    std::string password = requireString(body, "password");
    optionalString(body, "device_id");
    optionalString(body, "device_platform");
    Json reply = context.state.update([&](Json& state) {
      Json* account = findAccount(state, email);
      // An unknown address and a wrong password give the same code, so the reply does not tell
      // which was wrong. The verified and locked checks follow, so their answers go only to a
      // caller who knows the password.
      if (!account || !passwordMatches(*account, password)) {
        throw ApiError(400, "invalid_credentials");
      }
      // Comparing with true makes a null flag count as unverified as well.
      if ((*account)["verified"] != true) throw ApiError(403, "email_not_verified");
      if ((*account)["locked"] == true) throw ApiError(403, "locked");
      std::string token = issueAuthToken(*account);
      return Json{
          {"token", token},
          {"record",
           Json{{"id", (*account)["id"]}, {"email", (*account)["email"]}, {"verified", true}}}};
    });
    replyJson(response, 200, reply);
  });

  router.post("/v1/auth/register", [&context](const auto& request, auto& response) {
    Json body = parseObjectBody(request.body);
    // The normalized address is used for the lookup, the new account and the message alike, so
    // they cannot differ in spelling.
    std::string email = normalizeEmail(requireString(body, "email"));
    std::string password = requireString(body, "password");
    std::string confirmation = requireString(body, "passwordConfirm");
    std::string referral = trim(optionalString(body, "referral_code").value_or(""));
    optionalString(body, "device_id");
    optionalString(body, "device_platform");
    if (!plausibleEmail(email)) throw ApiError(400, "invalid_email");
    // The minimum is eight characters, not bytes: eight "é" take 16 bytes and just pass. Length is
    // tested before the confirmation, so a short password that also mismatches reports
    // password_too_short.
    if (codePoints(password) < 8) throw ApiError(400, "password_too_short");
    if (password != confirmation) throw ApiError(400, "password_mismatch");
    std::string link = context.state.update([&](Json& state) {
      // The duplicate check and the insertion below share one update callback; splitting them
      // would let another registration come between.
      if (findAccount(state, email)) throw ApiError(400, "registration_failed");
      Json account = makeAccount(email, password, false);
      account["referred_by"] = referral;
      // The same token goes into the account, the link and the outbox message, which is how the
      // link later finds this account.
      std::string token = randomHex(20);
      account["verify_token"] = token;
      state["accounts"].push_back(std::move(account));
      std::string link = context.origin + "/v1/auth/verify?token=" + token;
      addOutboxMessage(state, email, "verification", link, token);
      return link;
    });
    std::fprintf(stderr, "[testbed] activation link for %s: %s\n", email.c_str(), link.c_str());
    replyJson(response, 200, Json{{"verificationEmailSent", true}});
  });

  router.get("/v1/auth/verify", [&context](const auto& request, auto& response) {
    std::string token = request.get_param_value("token");
    if (token.empty()) invalidRequest("\"token\" is missing");
    // Clearing the token as the account becomes verified makes the link single-use: a second visit
    // no longer finds an account holding it.
    Json reply = context.state.update([&](Json& state) {
      Json* account = accountForVerifyToken(state, token);
      if (!account) throw ApiError(400, "invalid_token");
      (*account)["verified"] = true;
      (*account)["verify_token"] = nullptr;
      // The trial call belongs to verification; registration alone does not make it.
      startTrialIfNew(*account, Clock::now());
      return Json{{"verified", true}, {"email", (*account)["email"]}};
    });
    replyJson(response, 200, reply);
  });

  router.post("/v1/auth/request-verification", [&context](const auto& request, auto& response) {
    std::string email = requireString(parseObjectBody(request.body), "email");
    context.state.update([&](Json& state) {
      Json* account = findAccount(state, email);
      // Returning quietly for unknown or already verified accounts leads to the same empty 200
      // reply, so the caller cannot tell whether the address is registered.
      if (!account || (*account)["verified"] == true) return;
      // The new token overwrites the stored one, so links sent earlier stop working.
      std::string token = randomHex(20);
      (*account)["verify_token"] = token;
      std::string link = context.origin + "/v1/auth/verify?token=" + token;
      addOutboxMessage(state, (*account)["email"], "verification", link, token);
      std::fprintf(stderr, "[testbed] activation link for %s: %s\n",
                   (*account)["email"].get<std::string>().c_str(), link.c_str());
    });
    replyJson(response, 200, Json::object());
  });

  router.post("/v1/auth/request-password-reset", [&context](const auto& request, auto& response) {
    std::string email = requireString(parseObjectBody(request.body), "email");
    context.state.update([&](Json& state) {
      Json* account = findAccount(state, email);
      // As with verification requests, an unknown address gets the same empty 200 reply. For a
      // known one the token is stored in the account and leaves only through the outbox, not
      // through the response.
      if (!account) return;
      std::string token = randomHex(20);
      (*account)["reset_token"] = token;
      addOutboxMessage(state, (*account)["email"], "password_reset",
                       context.origin + "/reset-password?token=" + token, token);
    });
    replyJson(response, 200, Json::object());
  });
}

void installAccountRoutes(Router& router, ServiceContext& context) {
  router.post("/v1/devices/register", [&context](const auto& request, auto& response) {
    Json reply = context.state.update([&](Json& state) {
      Json& account = sessionAccount(state, request);
      if (effectiveState(account, Clock::now()) == "locked") throw ApiError(403, "locked");
      // Parsed after the session and lock checks, so a request without a valid session is told so
      // even when its body is malformed.
      Json body = parseObjectBody(request.body);
      return deviceReply(registerDevice(account, body, Clock::now()));
    });
    replyJson(response, 200, reply);
  });

  // The group takes exactly one path segment, since it cannot contain a slash. Index 1 is the
  // device id; index 0 would be the whole path.
  router.post(R"(/v1/devices/([^/]+)/revoke)", [&context](const auto& request, auto& response) {
    context.state.update([&](Json& state) {
      revokeDevice(sessionAccount(state, request), request.matches[1].str());
    });
    replyNoContent(response);
  });

  router.get("/v1/me/status", [&context](const auto& request, auto& response) {
    Json reply = context.state.update([&](Json& state) {
      Json& account = sessionAccount(state, request);
      Json status = statusReply(account, Clock::now());
      // A one-shot request for a new token: the flag is cleared in the same update, so the next
      // status call does not roll again. The new token is added to this reply because the client
      // needs it for later calls. An absent flag counts as false.
      if (account.value("roll_token", false)) {
        status["token"] = rollAuthToken(account, bearerToken(request));
        account["roll_token"] = false;
      }
      return status;
    });
    replyJson(response, 200, reply);
  });

  router.get("/v1/me/referral", [&context](const auto& request, auto& response) {
    Json reply = context.state.update([&](Json& state) {
      // An account without a code gets an empty string, and its share link then ends in "?ref=".
      std::string code = sessionAccount(state, request).value("referral_code", "");
      return Json{{"referral_code", code},
                  {"share_link", context.origin + "/register?ref=" + code}};
    });
    replyJson(response, 200, reply);
  });

  router.get("/v1/me/notifications", [&context](const auto& request, auto& response) {
    Json reply = context.state.update(
        [&](Json& state) { return notificationsReply(sessionAccount(state, request)); });
    replyJson(response, 200, reply);
  });

  router.post(R"(/v1/me/notifications/([^/]+)/read)",
              [&context](const auto& request, auto& response) {
                context.state.update([&](Json& state) {
                  markNotificationRead(sessionAccount(state, request), request.matches[1].str());
                });
                replyNoContent(response);
              });

  router.get("/v1/config/sing-box", [&context](const auto& request, auto& response) {
    // The configuration is built after the update has returned, from the copied nodes. Keep it
    // outside: with real nodes, building it may restart the proxy server, which should not happen
    // in the middle of a state change.
    Json nodes = configNodes(context, request);
    replyJson(response, 200, clientConfig(nodes, context.listeners, context.realNodes));
  });

  router.get("/v1/config/node-meta", [&context](const auto& request, auto& response) {
    // Goes through the same checks as the configuration itself, and also refreshes the device's
    // last_seen_at.
    replyJson(response, 200, nodeMetaReply(configNodes(context, request)));
  });
}

}  // namespace

void installServiceRoutes(Router& router, ServiceContext& context) {
  installAuthRoutes(router, context);
  installAccountRoutes(router, context);
}

}  // namespace nimbo::testbed
