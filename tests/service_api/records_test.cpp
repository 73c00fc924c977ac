/*
 * Feeds small JSON texts to the fromJson() readers of the service records and checks what they
 * make of incomplete or oddly typed replies. Such members turn into defaults or into their text
 * form instead of raising errors. Value tables cover the coercion of numbers and the unread flag.
 * The last test checks which account states call for a billing step.
 */
#include "service_api/records.h"

#include <gtest/gtest.h>

namespace nimbo {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(AccountSnapshot, EmptyReplyGivesDefaults) {
  const AccountSnapshot a = AccountSnapshot::fromJson(Json::object());
  EXPECT_EQ(a.state, "unknown");
  EXPECT_EQ(a.stateLabel, "未知");
  EXPECT_EQ(a.stateReason, "");
  EXPECT_FALSE(a.subscription.has_value());
  EXPECT_TRUE(a.devices.isEmpty());
  EXPECT_FALSE(a.token.has_value());
}

TEST(AccountSnapshot, ReadsMembersLeniently) {
  const AccountSnapshot a = AccountSnapshot::fromJson(parse(R"({
    "state": "active", "state_label": "正常", "state_reason": 5,
    "subscription": {"expire_at": "2027-01-01T00:00:00Z", "traffic_used_gb": "1.5",
                     "traffic_limit_gb": 100, "device_limit": "3"},
    "devices": [{"id": "d1", "device_id": "device_1", "status": "active"}, 7, null],
    "token": "rolled"})"));
  EXPECT_EQ(a.state, "active");
  EXPECT_EQ(a.stateReason, "5");
  ASSERT_TRUE(a.subscription.has_value());
  EXPECT_EQ(a.subscription->expireAt, QStringLiteral("2027-01-01T00:00:00Z"));
  EXPECT_DOUBLE_EQ(a.subscription->trafficUsedGb, 1.5);
  EXPECT_DOUBLE_EQ(a.subscription->trafficLimitGb, 100);
  EXPECT_EQ(a.subscription->deviceLimit, 3);
  // Unusable elements keep their place as default devices, so the list is as long as the array in
  // the reply: three entries, one of them with data.
  ASSERT_EQ(a.devices.size(), 3);
  EXPECT_EQ(a.devices[0].statusLabel, "active");  // falls back to the status text
  EXPECT_EQ(a.devices[1], UserDevice{});          // a non-object element reads as {}
  EXPECT_EQ(a.devices[1].statusLabel, "");
  EXPECT_EQ(a.token, QStringLiteral("rolled"));
}

TEST(AccountSnapshot, WrongContainerTypesCountAsEmpty) {
  const AccountSnapshot a =
      AccountSnapshot::fromJson(parse(R"({"devices": {}, "subscription": [1], "token": ""})"));
  EXPECT_TRUE(a.devices.isEmpty());
  ASSERT_TRUE(a.subscription.has_value());  // present, read from an empty map
  EXPECT_EQ(*a.subscription, SubscriptionSummary{});
  EXPECT_FALSE(a.token.has_value());  // an empty token leaves the stored one alone
  // Null counts as no subscription at all, unlike the [1] above, which gives one with default
  // members.
  EXPECT_FALSE(AccountSnapshot::fromJson(parse(R"({"subscription": null})")).subscription);
}

// One reply and the two numbers expected from it. A member that cannot be read as a number is
// expected as 0.
struct SubscriptionCase {
  const char* json;
  double used;
  std::int64_t limit;
};

class SubscriptionReading : public testing::TestWithParam<SubscriptionCase> {};

TEST_P(SubscriptionReading, CoercesNumbers) {
  const auto s = SubscriptionSummary::fromJson(parse(GetParam().json));
  EXPECT_DOUBLE_EQ(s.trafficUsedGb, GetParam().used);
  EXPECT_EQ(s.deviceLimit, GetParam().limit);
}

// The device limit is cut to a whole number, not rounded: 2.9 gives 2. Numeric text such as "3" is
// accepted, but true, null and "n/a" give 0.
INSTANTIATE_TEST_SUITE_P(
    Values, SubscriptionReading,
    testing::Values(SubscriptionCase{R"({"device_limit": "3", "traffic_used_gb": "1.5"})", 1.5, 3},
                    SubscriptionCase{R"({"device_limit": 2.9, "traffic_used_gb": 2})", 2, 2},
                    SubscriptionCase{R"({"device_limit": true, "traffic_used_gb": "n/a"})", 0, 0},
                    SubscriptionCase{R"({"device_limit": null, "traffic_used_gb": null})", 0, 0}));

struct UnreadCase {
  const char* json;
  bool unread;
};

class NotificationUnread : public testing::TestWithParam<UnreadCase> {};

// A flag of the wrong type leaves the notification unread, so a malformed reply cannot make a
// message look read.
TEST_P(NotificationUnread, OnlyJsonFalseMeansRead) {
  EXPECT_EQ(AppNotification::fromJson(parse(GetParam().json)).unread, GetParam().unread);
}

INSTANTIATE_TEST_SUITE_P(Values, NotificationUnread,
                         testing::Values(UnreadCase{R"({"unread": false})", false},
                                         UnreadCase{R"({"unread": true})", true},
                                         UnreadCase{R"({"unread": "false"})", true},
                                         UnreadCase{R"({"unread": 0})", true},
                                         UnreadCase{R"({"unread": null})", true},
                                         UnreadCase{R"({})", true}));

TEST(NotificationSnapshot, KeepsServiceCountAndOrder) {
  // The count of 4 differs from the two items, which tells a count that was read from one that was
  // computed. The numeric id 2 stands before "1", so sorting by id would fail the checks below.
  const auto s = NotificationSnapshot::fromJson(parse(R"({
    "unread_count": "4",
    "items": [{"id": 2, "title": "b", "level": "critical", "action_url": "https://x"},
              {"id": "1"}]})"));
  EXPECT_EQ(s.unreadCount, 4);  // not recomputed from the items
  ASSERT_EQ(s.items.size(), 2);
  EXPECT_EQ(s.items[0].id, "2");
  EXPECT_EQ(s.items[0].level, "critical");
  EXPECT_EQ(s.items[0].actionUrl, QStringLiteral("https://x"));
  EXPECT_EQ(s.items[1].level, "info");
  EXPECT_FALSE(s.items[1].actionLabel.has_value());
  // A text in place of the list gives no items.
  EXPECT_TRUE(NotificationSnapshot::fromJson(parse(R"({"items": "x"})")).items.isEmpty());
}

TEST(ReferralSnapshot, TextMembersWithEmptyDefaults) {
  EXPECT_EQ(ReferralSnapshot::fromJson(parse(R"({"referral_code": 1234})")).referralCode, "1234");
  EXPECT_EQ(ReferralSnapshot::fromJson(Json::object()).shareLink, "");
}

TEST(NodeDisplayMeta, OptionalMembers) {
  // Optional numbers differ from the subscription's: "n/a" gives no value here instead of 0, so a
  // latency that is not known cannot pass for 0 ms. 40.7 is again cut to 40, and an empty text
  // counts as absent.
  const auto m = NodeDisplayMeta::fromJson(parse(
      R"({"latency_min_ms": 40.7, "latency_max_ms": "n/a", "region_label": "", "flag": "🇭🇰"})"));
  EXPECT_EQ(m.latencyMinMs, 40);
  EXPECT_EQ(m.latencyMaxMs, std::nullopt);
  EXPECT_EQ(m.regionLabel, std::nullopt);
  EXPECT_EQ(m.flag, QStringLiteral("🇭🇰"));
  const auto s = NodeDisplayMeta::fromJson(parse(R"({"latency_min_ms": "80", "flag": ""})"));
  EXPECT_EQ(s.latencyMinMs, 80);
  EXPECT_EQ(s.flag, std::nullopt);
}

TEST(RequiresBillingAction, ExactStates) {
  for (const char* state : {"expired", "traffic_exceeded", "no_subscription"}) {
    EXPECT_TRUE(requiresBillingAction(QString::fromLatin1(state))) << state;
  }
  // The match is exact, so "Expired" with a capital does not count. "unknown" is the state of an
  // empty reply, which therefore asks for no billing step.
  for (const char* state : {"locked", "active", "Expired", "", "unknown"}) {
    EXPECT_FALSE(requiresBillingAction(QString::fromLatin1(state))) << state;
  }
}

}  // namespace
}  // namespace nimbo
