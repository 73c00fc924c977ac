// The Connect tab's rules, worked out from the client's state: the switch, the status strip,
// the line text, the node tiles and the latency badge.
#include "ui/connect_view.h"

#include <gtest/gtest.h>

#include "fake_backend.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// One row of the table for the card: the client state to build, then what the card must show. The
// name becomes part of the test's name, so it must be unique and hold only letters, digits and
// underscores. An empty accountState leaves the account unset, and an empty detail leaves the
// strip to its standard text. The three expected flags are filled by position, so swapping two of
// them still compiles.
struct CardCase {
  const char* name;
  std::optional<QString> accountState;
  bool deviceBound;
  TunnelStatus status;
  std::optional<QString> detail;
  bool switchOn;
  bool switchEnabled;
  bool routingEnabled;
  QString strip;  // English
};

// gtest finds this by argument lookup, so it has to stay in the namespace of CardCase. Without it
// a failing row would be printed as raw bytes instead of its name.
void PrintTo(const CardCase& c, std::ostream* out) { *out << c.name; }

class ConnectionCard : public testing::TestWithParam<CardCase> {};

TEST_P(ConnectionCard, SwitchAndStatusStrip) {
  const CardCase& c = GetParam();
  ClientState state;
  // Both branches are signed in. The second differs only in the device binding, so the
  // activeWithoutDevice row tests that condition and not a missing session.
  state.session = c.deviceBound ? signedInSession(AppLocale::en)
                                : signedInSession(AppLocale::en).withoutDeviceBinding();
  if (c.accountState) state.account = accountIn(*c.accountState);
  state.connection.status = c.status;
  state.connection.detail = c.detail;
  const ConnectionCardView view = connectionCardView(state, AppText(AppLocale::en));
  EXPECT_EQ(view.switchOn, c.switchOn);
  EXPECT_EQ(view.switchEnabled, c.switchEnabled);
  EXPECT_EQ(view.routingEnabled, c.routingEnabled);
  EXPECT_EQ(view.statusStripText, c.strip);
  // The lock has no column in the table because it depends on the status alone. While connecting
  // the switch is already on but the card is not locked yet.
  EXPECT_EQ(view.locked, c.status == TunnelStatus::connected);
}

// While disconnected the switch needs both an active account and a bound device, and the first
// four rows break one condition at a time. Every broken one gives the same strip text, and routing
// stays enabled. Connecting shows the switch on but blocks it and the routing choice. Once
// connected, the switch works whatever the account says, and a detail such as "Rules mode · local"
// takes the place of "Tunnel is running".
INSTANTIATE_TEST_SUITE_P(States, ConnectionCard,
                         testing::Values(CardCase{"activeDisconnected",
                                                  u"active"_s,
                                                  true,
                                                  TunnelStatus::disconnected,
                                                  {},
                                                  false,
                                                  true,
                                                  true,
                                                  u"Ready to connect"_s},
                                         CardCase{"expiredDisconnected",
                                                  u"expired"_s,
                                                  true,
                                                  TunnelStatus::disconnected,
                                                  {},
                                                  false,
                                                  false,
                                                  true,
                                                  u"Account status unavailable"_s},
                                         CardCase{"noAccountYet",
                                                  std::nullopt,
                                                  true,
                                                  TunnelStatus::disconnected,
                                                  {},
                                                  false,
                                                  false,
                                                  true,
                                                  u"Account status unavailable"_s},
                                         CardCase{"activeWithoutDevice",
                                                  u"active"_s,
                                                  false,
                                                  TunnelStatus::disconnected,
                                                  {},
                                                  false,
                                                  false,
                                                  true,
                                                  u"Account status unavailable"_s},
                                         CardCase{"connecting",
                                                  u"active"_s,
                                                  true,
                                                  TunnelStatus::connecting,
                                                  {},
                                                  true,
                                                  false,
                                                  false,
                                                  u"Connecting"_s},
                                         CardCase{"connectedWithDetail", u"active"_s, true,
                                                  TunnelStatus::connected, u"Rules mode · local"_s,
                                                  true, true, true, u"Rules mode · local"_s},
                                         CardCase{"connectedWithoutDetail",
                                                  u"active"_s,
                                                  true,
                                                  TunnelStatus::connected,
                                                  {},
                                                  true,
                                                  true,
                                                  true,
                                                  u"Tunnel is running"_s},
                                         // A lapsed plan never traps the user in a connection.
                                         CardCase{"expiredWhileConnected",
                                                  u"expired"_s,
                                                  true,
                                                  TunnelStatus::connected,
                                                  {},
                                                  true,
                                                  true,
                                                  true,
                                                  u"Tunnel is running"_s}),
                         [](const auto& info) { return std::string(info.param.name); });

// One row for the line text: the mode, the node the user chose, the node the connection reports,
// and the expected Chinese text. Either node may be empty.
struct LineCase {
  const char* name;
  NodeSelectionMode mode;
  std::optional<QString> selected;
  std::optional<QString> active;
  QString zh;
};

class LineText : public testing::TestWithParam<LineCase> {};

// The name shown is the active node, else the selected one, else 未选择. Smart mode puts 智能线路 in
// front of it, while manual mode shows the name alone.
TEST_P(LineText, PrefersActiveThenSelected) {
  const LineCase& c = GetParam();
  ClientState state;
  state.session = signedInSession().copyWith({.nodeSelectionMode = c.mode});
  // Rows without a choice keep what signedInSession provides, so they count on that session
  // starting with no selected node.
  if (c.selected) state.session = state.session->copyWith({.selectedNodeTag = c.selected});
  // Only the node name is set here and the status keeps its default, so the preference for the
  // active node is tested from the name alone.
  state.connection.activeNode = c.active;
  EXPECT_EQ(connectionCardView(state, AppText(AppLocale::zh)).lineText, c.zh);
}

// The smartActive row is the one that decides the order: hk-1 is selected and jp-2 is active, and
// the text must read jp-2.
INSTANTIATE_TEST_SUITE_P(
    Modes, LineText,
    testing::Values(
        LineCase{"smartNothing", NodeSelectionMode::smart, {}, {}, u"智能线路 · 未选择"_s},
        LineCase{"smartSelected", NodeSelectionMode::smart, u"hk-1"_s, {}, u"智能线路 · hk-1"_s},
        LineCase{"smartActive", NodeSelectionMode::smart, u"hk-1"_s, u"jp-2"_s,
                 u"智能线路 · jp-2"_s},
        LineCase{"manualSelected", NodeSelectionMode::manual, u"hk-1"_s, {}, u"hk-1"_s},
        LineCase{"manualNothing", NodeSelectionMode::manual, {}, {}, u"未选择"_s}),
    [](const auto& info) { return std::string(info.param.name); });

// The chosen node and the connected node differ on purpose, to keep two marks apart. tokyo-01 is
// selected but keeps the router icon, while seoul-02 carries the connection and gets the bolt
// without being selected.
TEST(NodeSelector, TilesInBothLanguages) {
  ClientState state;
  state.nodes = {measuredNode(u"tokyo-01"_s, 80), measuredNode(u"seoul-02"_s, 150)};
  state.connection = ConnectionStateView::connectedView(u"seoul-02"_s, 2, {});
  for (const AppLocale locale : {AppLocale::zh, AppLocale::en}) {
    // The language is part of the session, so the session is rebuilt in each pass. Nodes and
    // connection hold no language and are shared by both passes.
    state.session = signedInSession(locale).copyWith(
        {.selectedNodeTag = u"tokyo-01"_s, .nodeSelectionMode = NodeSelectionMode::manual});
    const NodeSelectorView view = nodeSelectorView(state, AppText(locale));
    // This has to stop the test, since with an empty list the loop below would pass without
    // checking a tile.
    ASSERT_EQ(view.nodes.size(), 2);
    for (const NodeTileView& tile : view.nodes) {
      // Only the end of the subtitle is fixed, including the separator. What stands before it may
      // change without breaking this test.
      EXPECT_TRUE(tile.subtitle.endsWith(u" · "_s + AppText(locale).availableNode()))
          << tile.subtitle.toStdString();
      EXPECT_EQ(tile.icon, tile.tag == u"seoul-02"_s ? u"bolt"_s : u"router"_s);
      EXPECT_EQ(tile.selected, tile.tag == u"tokyo-01"_s);
    }
    // In manual mode the smart tile is unselected and shows flare. The next test expects
    // auto_awesome once the tile is selected.
    EXPECT_FALSE(view.smart.selected);
    EXPECT_EQ(view.smart.icon, u"flare"_s);
  }
}

// The test goes from no nodes, where the tile has a general text and no latency, to two nodes,
// where it names the recommended one and takes over its latency.
TEST(NodeSelector, SmartTileFollowsTheBestNode) {
  ClientState state;
  state.session = signedInSession(AppLocale::en);
  NodeSelectorView view = nodeSelectorView(state, AppText(AppLocale::en));
  EXPECT_EQ(view.trailing, u"Pending"_s);
  EXPECT_EQ(view.smart.subtitle, u"Automatically selects an available low-latency node"_s);
  EXPECT_FALSE(view.smart.latencyMs.has_value());

  // The slow node is given first, so sortedNodes has to move the 40 ahead of the 300. The last
  // check relies on that order when it takes the front node as the best. The connection names the
  // same node, so best and active coincide here.
  state.nodes = sortedNodes({measuredNode(u"slow"_s, 300), measuredNode(u"fast"_s, 40)});
  state.connection = ConnectionStateView::connectedView(u"fast"_s, 2, {});
  // A view is a snapshot of the state it was made from, so it must be made again after the nodes
  // change.
  view = nodeSelectorView(state, AppText(AppLocale::en));
  EXPECT_EQ(view.trailing, u"2 nodes"_s);
  EXPECT_TRUE(view.smart.subtitle.startsWith(u"Recommended fast · "_s));
  EXPECT_EQ(view.smart.icon, u"auto_awesome"_s);
  EXPECT_TRUE(view.smart.selected);
  // The expected figure comes from the node itself and not from a literal 40, so the test does not
  // depend on how the effective latency is worked out.
  EXPECT_EQ(view.smart.latencyMs, state.nodes.front().effectiveLatencyMs());
}

// One row for the badge. An empty figure means the measurement is still running, which is not the
// same as zero or a negative figure, where it has timed out. Rows have no name, so gtest numbers
// them and inserting one shifts the numbers of those after it.
struct LatencyCase {
  std::optional<std::int64_t> figure;
  LatencyTone tone;
  QString text;
};

class LatencyBadge : public testing::TestWithParam<LatencyCase> {};

TEST_P(LatencyBadge, ColourAndText) {
  const LatencyCase& c = GetParam();
  EXPECT_EQ(latencyTone(c.figure), c.tone);
  EXPECT_EQ(latencyText(c.figure, AppText(AppLocale::zh)), c.text);
}

// The rows sit on both sides of each limit. 120 is still good and 121 is fair, 220 is still fair
// and 221 is poor. At the low end 1 counts as a real measurement, while 0 and -1 both read as a
// timeout.
INSTANTIATE_TEST_SUITE_P(Figures, LatencyBadge,
                         testing::Values(LatencyCase{120, LatencyTone::good, u"120 ms"_s},
                                         LatencyCase{121, LatencyTone::fair, u"121 ms"_s},
                                         LatencyCase{220, LatencyTone::fair, u"220 ms"_s},
                                         LatencyCase{221, LatencyTone::poor, u"221 ms"_s},
                                         LatencyCase{1, LatencyTone::good, u"1 ms"_s},
                                         LatencyCase{0, LatencyTone::unavailable, u"测试超时"_s},
                                         LatencyCase{-1, LatencyTone::unavailable, u"测试超时"_s},
                                         LatencyCase{std::nullopt, LatencyTone::testing,
                                                     u"测速中"_s}));

// Without an account there is no banner, so a session that has not loaded its account yet does not
// ask for a purchase.
TEST(BillingBanner, OnlyForStatesThatNeedAPurchase) {
  ClientState state;
  state.session = signedInSession();
  EXPECT_FALSE(showsBillingBanner(state));
  for (const char* shown : {"expired", "traffic_exceeded", "no_subscription"}) {
    state.account = accountIn(QString::fromLatin1(shown));
    EXPECT_TRUE(showsBillingBanner(state)) << shown;
  }
  // The state is matched exactly, including case: "expired" shows the banner and "Expired" does
  // not. An unknown state stays quiet as well.
  for (const char* hidden : {"active", "unknown", "Expired"}) {
    state.account = accountIn(QString::fromLatin1(hidden));
    EXPECT_FALSE(showsBillingBanner(state)) << hidden;
  }
}

}  // namespace
}  // namespace nimbo::test
