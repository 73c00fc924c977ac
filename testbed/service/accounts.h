// Accounts and what hangs off them, as members of the state document.
//
// An account: {"id", "email" (lower case), "password_salt", "password_hash", "verified",
// "locked", "referral_code", "referred_by", "state", "state_label", "state_reason",
// "expire_at" (text or null), "traffic_used_gb", "traffic_limit_gb", "device_limit"
// (0 = no limit), "trial_used", "tokens" [auth tokens], "roll_token", "verify_token",
// "reset_token", "created_at", "devices" [...], "notifications" [...], "nodes" [...]}.
// A device: {"id", "device_id", "name", "platform", "app_version", "status", "last_seen_at",
// "token", "created_at"}. A notification: {"id", "title", "body", "level", "unread",
// "action_label", "action_url", "published_at"}. Nodes are described in node_catalog.h.
#pragma once

#include "support.h"

#include <string>

namespace nimbo::testbed {

std::string normalizeEmail(const std::string& email);
bool plausibleEmail(const std::string& email);

// A new account without a plan ("no_subscription"), with the default node set.
Json makeAccount(const std::string& email, const std::string& password, bool verified);
bool passwordMatches(const Json& account, const std::string& password);

Json* findAccount(Json& state, const std::string& email);
// 404 {"error":"unknown_account"} when there is none.
Json& requireAccount(Json& state, const std::string& email);
// The account that owns the auth token; 401 {"error":"session_expired"} when none does.
Json& accountForToken(Json& state, const std::string& token);
Json* accountForVerifyToken(Json& state, const std::string& token);

std::string issueAuthToken(Json& account);
// Replaces `oldToken` by a new one and returns the new one.
std::string rollAuthToken(Json& account, const std::string& oldToken);

// Changes the plan members present in `request` ("state", "state_label", "state_reason",
// "expire_at", "traffic_used_gb", "traffic_limit_gb", "device_limit"); ApiError on bad ones.
void applyPlan(Json& account, const Json& request, Clock::time_point now);
// Gives a verified account that never had a plan its one-day trial.
void startTrialIfNew(Json& account, Clock::time_point now);

// The state the account is in now: "locked" when locked; an "active" plan past its expiry is
// "expired" and one that used up its traffic is "traffic_exceeded"; otherwise the stored state.
std::string effectiveState(const Json& account, Clock::time_point now);
bool isBillingState(const std::string& state);

// The reply of GET /v1/me/status (without the rolled token).
Json statusReply(const Json& account, Clock::time_point now);

// The device registration of POST /v1/devices/register; returns the binding.
const Json& registerDevice(Json& account, const Json& request, Clock::time_point now);
// Marks the binding with record id `id` revoked; 404 {"error":"not_found"} when unknown.
void revokeDevice(Json& account, const std::string& id);
// The active binding with this device id and token; 403 {"error":"invalid_device"} otherwise.
Json& requireDevice(Json& account, const std::string& deviceId, const std::string& deviceToken);
Json makeDevice(const std::string& deviceId, const std::string& name, const std::string& platform,
                Clock::time_point lastSeen);

// A notification from a control request {"title", "body", "level", "unread", "action_label",
// "action_url", "published_at"}.
Json makeNotification(const Json& request, Clock::time_point now);
Json notificationsReply(const Json& account);
// 404 {"error":"not_found"} when the account has no notification with this id.
void markNotificationRead(Json& account, const std::string& id);

void addOutboxMessage(Json& state, const std::string& to, const std::string& kind,
                      const std::string& link, const std::string& token);

}  // namespace nimbo::testbed
