/*
 * Works on accounts kept as JSON inside one state document: finds them by e-mail or token, changes
 * their plan, devices and notifications, and builds the replies clients see. Changes are made in
 * place, and the references and pointers handed out lead into that document, so they hold only
 * until the array around them is altered. The stored "state" is what was last set; effectiveState
 * derives what applies now from it, the lock flag, the clock and the traffic, and statusReply
 * reports the derived value. A lookup that must succeed throws ApiError, while findAccount and
 * accountForVerifyToken return null.
 */
#include "accounts.h"

#include "node_catalog.h"

#include <algorithm>
#include <regex>

namespace nimbo::testbed {

namespace {

using namespace std::chrono_literals;

// Sessions beyond this many per account drop their oldest token.
constexpr std::size_t kMaxTokens = 32;

// A member of a stored object, or null when it is missing (const operator[] must not be used
// on a missing key).
const Json& field(const Json& object, const char* key) {
  // Static, because the function returns a reference and the null value has to outlive the call.
  static const Json kNull;
  auto it = object.find(key);
  return it == object.end() ? kNull : *it;
}

// A missing member and one that is not an array both read as the same empty array, so callers can
// loop without checking.
const Json& list(const Json& object, const char* key) {
  static const Json kEmpty = Json::array();
  const Json& value = field(object, key);
  return value.is_array() ? value : kEmpty;
}

// Text shown for a state when no label was given. An unknown state is shown by its own name.
std::string defaultStateLabel(const std::string& state) {
  if (state == "active") return "有效";
  if (state == "expired") return "已到期";
  if (state == "traffic_exceeded") return "流量已用完";
  if (state == "no_subscription") return "未订阅";
  if (state == "locked") return "已锁定";
  return state;
}

// An active or unknown state has no reason to explain and gives an empty string.
std::string defaultStateReason(const std::string& state) {
  if (state == "expired") return "套餐已到期，续费后即可恢复使用。";
  if (state == "traffic_exceeded") return "本周期流量已用完，续费或升级后恢复。";
  if (state == "no_subscription") return "当前账号还没有可用套餐。";
  if (state == "locked") return "账号已被锁定，请联系客服。";
  return "";
}

std::string deviceStatusLabel(const std::string& status) {
  if (status == "active") return "使用中";
  if (status == "revoked") return "已解绑";
  if (status == "inactive") return "离线";
  return status;
}

// A missing, null or unparsable time means the plan has no end. The end itself counts as expired,
// since the comparison is <=.
bool expiredAt(const Json& account, Clock::time_point now) {
  const Json& expireAt = field(account, "expire_at");
  if (!expireAt.is_string()) return false;
  auto when = parseIsoTime(expireAt.get<std::string>());
  return when && *when <= now;
}

std::size_t activeDeviceCount(const Json& account) {
  // Both list() calls return a reference to the same array, even when the member is missing, so
  // begin and end belong together.
  return static_cast<std::size_t>(
      std::count_if(list(account, "devices").begin(), list(account, "devices").end(),
                    [](const Json& device) { return field(device, "status") == "active"; }));
}

}  // namespace

// Stored addresses and lookups both go through here, which is what makes matching ignore case and
// outer blanks.
std::string normalizeEmail(const std::string& email) { return toLower(trim(email)); }

bool plausibleEmail(const std::string& email) {
  static const std::regex pattern(R"(^[^@\s]+@[^@\s.]+(\.[^@\s.]+)+$)");
  // The length is tested first, so the pattern never runs on an overlong text.
  return email.size() <= 254 && std::regex_match(email, pattern);
}

// Builds the object only. Looking for an existing account with the same address and adding the
// result to the state are up to the caller. The account starts without a plan, which is the
// condition startTrialIfNew looks for.
Json makeAccount(const std::string& email, const std::string& password, bool verified) {
  std::string salt = randomHex(16);
  Clock::time_point now = Clock::now();
  return Json{{"id", "usr_" + randomHex(6)},
              {"email", normalizeEmail(email)},
              {"password_salt", salt},
              {"password_hash", passwordHash(salt, password)},
              {"verified", verified},
              {"locked", false},
              {"referral_code", randomCode(6)},
              {"referred_by", ""},
              {"state", "no_subscription"},
              {"state_label", defaultStateLabel("no_subscription")},
              {"state_reason", defaultStateReason("no_subscription")},
              {"expire_at", nullptr},
              {"traffic_used_gb", 0},
              {"traffic_limit_gb", 0},
              {"device_limit", 3},
              {"trial_used", false},
              {"tokens", Json::array()},
              {"roll_token", false},
              {"verify_token", nullptr},
              {"reset_token", nullptr},
              {"created_at", isoTime(now)},
              {"devices", Json::array()},
              {"notifications", Json::array()},
              {"nodes", defaultNodeSet()}};
}

// Hashes the given password with the account's own salt and compares the results, as the password
// itself is not stored.
bool passwordMatches(const Json& account, const std::string& password) {
  return passwordHash(account.value("password_salt", ""), password) ==
         account.value("password_hash", "");
}

Json* findAccount(Json& state, const std::string& email) {
  std::string wanted = normalizeEmail(email);
  for (Json& account : state["accounts"]) {
    // Only the wanted address is normalized here, so an account stored with capitals would never
    // be found.
    if (account["email"] == wanted) return &account;
  }
  return nullptr;
}

Json& requireAccount(Json& state, const std::string& email) {
  Json* account = findAccount(state, email);
  if (!account) throw ApiError(404, "unknown_account", "no account " + normalizeEmail(email));
  return *account;
}

Json& accountForToken(Json& state, const std::string& token) {
  // An empty token is turned away before the search, so a request without one gets the same 401 as
  // an unknown token.
  if (!token.empty()) {
    for (Json& account : state["accounts"]) {
      for (const Json& known : account["tokens"]) {
        if (known == token) return account;
      }
    }
  }
  throw ApiError(401, "session_expired");
}

Json* accountForVerifyToken(Json& state, const std::string& token) {
  // Without this test an empty token would match an account whose verify_token is an empty string.
  // A null verify_token equals no string at all.
  if (token.empty()) return nullptr;
  for (Json& account : state["accounts"]) {
    if (account["verify_token"] == token) return &account;
  }
  return nullptr;
}

// Tokens are kept oldest first: new ones go to the end and surplus ones leave from the front, so
// the 33rd token pushes out the first.
std::string issueAuthToken(Json& account) {
  std::string token = randomHex(24);
  Json& tokens = account["tokens"];
  tokens.push_back(token);
  while (tokens.size() > kMaxTokens) tokens.erase(tokens.begin());
  return token;
}

std::string rollAuthToken(Json& account, const std::string& oldToken) {
  Json& tokens = account["tokens"];
  // The old token goes before the new one is issued. With 32 tokens held, the count drops to 31
  // and returns to 32, so no other session is pushed out. An unknown old token removes nothing.
  tokens.erase(std::remove(tokens.begin(), tokens.end(), Json(oldToken)), tokens.end());
  return issueAuthToken(account);
}

// Applies a partial change, where fields absent from the request keep their value. The request is
// read and checked in full before the first write, so a rejected one leaves the account as it was;
// new checks belong above the writes.
void applyPlan(Json& account, const Json& request, Clock::time_point now) {
  auto state = optionalString(request, "state");
  auto label = optionalString(request, "state_label");
  auto reason = optionalString(request, "state_reason");
  if (state && trim(*state).empty()) invalidRequest("\"state\" must not be empty");
  auto used = optionalNumber(request, "traffic_used_gb");
  auto limit = optionalNumber(request, "traffic_limit_gb");
  auto deviceLimit = optionalInteger(request, "device_limit");
  if ((used && *used < 0) || (limit && *limit < 0) || (deviceLimit && *deviceLimit < 0)) {
    invalidRequest("traffic and device limit must not be negative");
  }
  // Three cases must stay apart: an absent "expire_at" keeps the stored end, null removes it, and
  // a string replaces it.
  bool expireGiven = request.contains("expire_at");
  Json expireAt = nullptr;
  if (expireGiven && !request["expire_at"].is_null()) {
    auto text = optionalString(request, "expire_at");
    if (!parseIsoTime(*text))
      invalidRequest("\"expire_at\" must be a time like 2030-01-31T08:00:00Z");
    expireAt = *text;
  }

  // A new state also resets its label and reason, to the given texts or the defaults, so the words
  // of the old state do not linger. Without a new state only the texts that were given change.
  if (state) {
    account["state"] = *state;
    account["state_label"] = label.value_or(defaultStateLabel(*state));
    account["state_reason"] = reason.value_or(defaultStateReason(*state));
    // Making a plan active without naming its end gives it a month when it had run out.
    if (*state == "active" && !expireGiven && expiredAt(account, now)) {
      account["expire_at"] = isoTime(now + 24h * 30);
    }
  } else {
    if (label) account["state_label"] = *label;
    if (reason) account["state_reason"] = *reason;
  }
  if (expireGiven) account["expire_at"] = expireAt;
  if (used) account["traffic_used_gb"] = *used;
  if (limit) account["traffic_limit_gb"] = *limit;
  if (deviceLimit) account["device_limit"] = *deviceLimit;
}

// Starts the trial once per account: 24 hours and 5 GB. Calling it again does nothing, as
// trial_used stays set and the state has moved on.
void startTrialIfNew(Json& account, Clock::time_point now) {
  if (account["trial_used"] == true || account["state"] != "no_subscription") return;
  account["trial_used"] = true;
  account["state"] = "active";
  account["state_label"] = "试用中";
  account["state_reason"] = "新用户 1 天试用";
  account["expire_at"] = isoTime(now + 24h);
  account["traffic_used_gb"] = 0;
  account["traffic_limit_gb"] = 5;
}

// The order of the tests decides which state wins. A lock beats everything, a stored state other
// than "active" is returned as it is, and an active plan is checked for its end before its
// traffic.
std::string effectiveState(const Json& account, Clock::time_point now) {
  if (account.value("locked", false)) return "locked";
  std::string state = account.value("state", "no_subscription");
  if (state != "active") return state;
  if (expiredAt(account, now)) return "expired";
  double limit = account.value("traffic_limit_gb", 0.0);
  // A limit of 0 means unlimited traffic. Reaching the limit is enough: 5 GB used of 5 is already
  // exceeded.
  if (limit > 0 && account.value("traffic_used_gb", 0.0) >= limit) return "traffic_exceeded";
  return state;
}

// States that a purchase or renewal can end. "locked" is left out because paying does not lift a
// lock.
bool isBillingState(const std::string& state) {
  return state == "expired" || state == "traffic_exceeded" || state == "no_subscription";
}

Json statusReply(const Json& account, Clock::time_point now) {
  std::string state = effectiveState(account, now);
  // When the effective state differs from the stored one, the stored texts no longer fit and the
  // defaults replace them. A trial past its end is stored as "active" with the label "试用中", but is
  // reported as "expired" with "已到期".
  bool derived = state != field(account, "state");
  Json devices = Json::array();
  for (const Json& device : list(account, "devices")) {
    std::string status = device.value("status", "active");
    // Copies chosen fields instead of the whole device, so the token that requireDevice checks
    // stays out of the reply.
    devices.push_back(Json{{"id", field(device, "id")},
                           {"device_id", field(device, "device_id")},
                           {"status", status},
                           {"status_label", deviceStatusLabel(status)},
                           {"name", field(device, "name")},
                           {"platform", field(device, "platform")},
                           {"last_seen_at", field(device, "last_seen_at")}});
  }
  Json subscription = nullptr;
  // Tests the stored state, not the effective one, so an expired or locked account still shows the
  // figures of its plan.
  if (field(account, "state") != "no_subscription") {
    subscription = Json{{"expire_at", field(account, "expire_at")},
                        {"traffic_used_gb", account.value("traffic_used_gb", 0.0)},
                        {"traffic_limit_gb", account.value("traffic_limit_gb", 0.0)},
                        {"device_limit", account.value("device_limit", 0)}};
  }
  return Json{
      {"state", state},
      {"state_label", derived ? Json(defaultStateLabel(state)) : field(account, "state_label")},
      {"state_reason", derived ? Json(defaultStateReason(state)) : field(account, "state_reason")},
      {"subscription", subscription},
      {"devices", devices}};
}

// The "id" is generated here and names the entry for revokeDevice, while "device_id" comes from
// the client and is what registerDevice and requireDevice match on.
Json makeDevice(const std::string& deviceId, const std::string& name, const std::string& platform,
                Clock::time_point lastSeen) {
  return Json{{"id", "dev_" + randomHex(6)},
              {"device_id", deviceId},
              {"name", name},
              {"platform", platform},
              {"app_version", ""},
              {"status", "active"},
              {"last_seen_at", isoTime(lastSeen)},
              {"token", randomHex(16)},
              {"created_at", isoTime(lastSeen)}};
}

// Adds a device, revives a revoked one or refreshes an active one, and returns the stored entry
// with its token. The reference leads into the account's device array.
const Json& registerDevice(Json& account, const Json& request, Clock::time_point now) {
  std::string deviceId = trim(requireString(request, "device_id"));
  if (deviceId.empty()) invalidRequest("\"device_id\" must not be empty");
  auto name = optionalString(request, "name");
  auto platform = optionalString(request, "platform");
  auto version = optionalString(request, "app_version");

  Json& devices = account["devices"];
  auto existing = std::find_if(devices.begin(), devices.end(),
                               [&](const Json& device) { return device["device_id"] == deviceId; });
  bool active = existing != devices.end() && (*existing)["status"] == "active";
  // A device that is already active holds its place, so it can register again on a full account.
  // With a limit of 3 and three active devices, a fourth one or a revoked one gets the 403. A
  // limit of 0 or less switches the check off.
  if (!active) {
    std::int64_t limit = account.value("device_limit", 0);
    if (limit > 0 && activeDeviceCount(account) >= static_cast<std::size_t>(limit)) {
      throw ApiError(403, "device_limited");
    }
  }
  if (existing == devices.end()) {
    devices.push_back(makeDevice(deviceId, name.value_or(""), platform.value_or(""), now));
    // push_back may move the array's storage, so the iterator has to be taken anew.
    existing = devices.end() - 1;
  } else if (!active) {
    (*existing)["status"] = "active";
    (*existing)["token"] = randomHex(16);
  }
  Json& device = *existing;
  // Only values that were sent overwrite the stored ones, so a short request does not erase the
  // name or platform.
  if (name) device["name"] = *name;
  if (platform) device["platform"] = *platform;
  if (version) device["app_version"] = *version;
  device["last_seen_at"] = isoTime(now);
  return device;
}

// Marks the entry instead of erasing it, so it stays in the list and registerDevice can revive it
// with a new token. Clearing the token ends the use of the old one.
void revokeDevice(Json& account, const std::string& id) {
  for (Json& device : account["devices"]) {
    if (device["id"] == id) {
      device["status"] = "revoked";
      device["token"] = "";
      return;
    }
  }
  throw ApiError(404, "not_found");
}

Json& requireDevice(Json& account, const std::string& deviceId, const std::string& deviceToken) {
  // Revoked devices hold an empty token, so an empty one from the request must not get as far as
  // the comparison.
  if (!deviceId.empty() && !deviceToken.empty()) {
    for (Json& device : account["devices"]) {
      if (device["device_id"] == deviceId && device["token"] == deviceToken &&
          device["status"] == "active") {
        return device;
      }
    }
  }
  throw ApiError(403, "invalid_device");
}

Json makeNotification(const Json& request, Clock::time_point now) {
  Json notification{{"id", "ntf_" + randomHex(6)},
                    {"title", requireString(request, "title")},
                    {"body", optionalString(request, "body").value_or("")},
                    {"level", optionalString(request, "level").value_or("info")},
                    {"unread", optionalBool(request, "unread").value_or(true)}};
  // The action keys are left out altogether when not given, rather than stored as null.
  if (auto label = optionalString(request, "action_label")) notification["action_label"] = *label;
  if (auto url = optionalString(request, "action_url")) notification["action_url"] = *url;
  // A given time is stored as it came, without parsing, and notificationsReply later sorts by that
  // text.
  notification["published_at"] = optionalString(request, "published_at").value_or(isoTime(now));
  return notification;
}

Json notificationsReply(const Json& account) {
  // Sorts a copy, so the stored order does not change.
  Json items = list(account, "notifications");
  std::stable_sort(items.begin(), items.end(), [](const Json& a, const Json& b) {
    // Newest first, comparing text. This matches time order as long as the times share one ISO
    // format and zone. Equal times keep their stored order, and an entry without a time comes
    // last.
    return a.value("published_at", "") > b.value("published_at", "");
  });
  std::int64_t unread = 0;
  for (const Json& item : items) {
    // A notification without the flag counts as unread.
    if (item.value("unread", true)) ++unread;
  }
  return Json{{"unread_count", unread}, {"items", items}};
}

// Marking one that is already read changes nothing and is no error; only an unknown id gives the
// 404.
void markNotificationRead(Json& account, const std::string& id) {
  for (Json& notification : account["notifications"]) {
    if (notification["id"] == id) {
      notification["unread"] = false;
      return;
    }
  }
  throw ApiError(404, "not_found");
}

// Only appends an entry to the state's outbox, where the link and token can be read back; no mail
// is sent from here.
void addOutboxMessage(Json& state, const std::string& to, const std::string& kind,
                      const std::string& link, const std::string& token) {
  state["outbox"].push_back(Json{{"to", to},
                                 {"kind", kind},
                                 {"link", link},
                                 {"token", token},
                                 {"sent_at", isoTime(Clock::now())}});
}

}  // namespace nimbo::testbed
