/*
 * Follows a node from the core's configuration to its place in the list: parsing, region and
 * country code, the latency shown, and the order. parseConfig leaves out what is no usable proxy
 * outbound and returns the rest already in standard order. Metadata and measurements are added by
 * methods that return changed copies, so the tests build nodes as chains of such calls. Two
 * latencies are kept apart: effectiveLatencyMs gives the figure to show, while scoreLatencyMs
 * ranks nodes and uses a pseudo-latency computed from the tag when nothing was measured.
 */
#include "nodes/proxy_node.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>

namespace nimbo {
namespace {

QStringList tagsOf(const QList<ProxyNode>& nodes) {
  QStringList tags;
  for (const ProxyNode& node : nodes) tags.append(node.tag());
  return tags;
}

// The bounds come before the texts, and a {} passed for a bound means an absent one: meta({}, {},
// "香港") sets the label alone.
NodeDisplayMeta meta(std::optional<std::int64_t> minMs, std::optional<std::int64_t> maxMs,
                     std::optional<QString> label = std::nullopt,
                     std::optional<QString> flag = std::nullopt) {
  return NodeDisplayMeta{minMs, maxMs, std::move(label), std::move(flag)};
}

// A nullopt latency gives a node with a label but no measurement, which the ordering cases need to
// show that a region counts only among nodes of the same state.
ProxyNode labelled(const QString& tag, const QString& label, std::optional<std::int64_t> latency) {
  return ProxyNode(tag)
      .withDisplayMeta(meta(std::nullopt, std::nullopt, label))
      .withMeasuredLatency(latency);
}

// Parsing

TEST(ParseConfig, KeepsProxyOutboundsAndReadsTheirFieldsLeniently) {
  // Three of these outbounds survive. The one without a tag is named "node", the text "8443" is
  // read as a port and 8388.9 is cut to 8388. A port of "abc" or 70000 costs SG-01 and SG-02 their
  // place altogether instead of leaving them with a default port.
  const Json config = Json::parse(R"({"outbounds": [
    {"type": "selector", "tag": "proxy", "outbounds": ["a"]},
    {"type": "urltest", "tag": "auto"},
    {"type": "direct", "tag": "direct"},
    {"tag": "untyped", "server": "x"},
    {"type": null, "tag": "null-type"},
    {"type": "vmess", "tag": "HK-01", "server": "hk.example", "server_port": 443},
    {"type": "trojan", "tag": "JP-01", "server": "jp.example", "server_port": "8443"},
    {"type": "ss", "tag": "SG-01", "server_port": "abc"},
    {"type": "ss", "tag": "SG-02", "server_port": 70000},
    {"type": "ss", "server": "10.0.0.1", "server_port": 8388.9},
    {"type": "block", "tag": "block"},
    {"type": "dns", "tag": "dns-out"},
    {"type": 5, "tag": 7, "server": true, "server_port": [1]},
    {"type": 5, "tag": 8, "server": true}
  ]})");
  const QList<ProxyNode> nodes = ProxyNode::parseConfig(config);

  // The map's keys come out sorted, so the comparison below does not depend on the order
  // parseConfig returns. It has to be an ASSERT, because the lookups after it would dereference
  // the end iterator if a tag were missing.
  QMap<QString, ProxyNode> byTag;
  for (const ProxyNode& node : nodes) byTag.insert(node.tag(), node);
  // Block and DNS outbounds are plumbing; an outbound the core could not decode (a port that
  // is no port, a tag or server that is not text) is left out of what the core gets, so it is
  // no node either.
  ASSERT_EQ(byTag.keys(), QStringList({"HK-01", "JP-01", "node"}));

  const ProxyNode& hk = byTag.find("HK-01").value();
  EXPECT_EQ(hk.type(), "vmess");
  EXPECT_EQ(hk.server(), "hk.example");
  EXPECT_EQ(hk.serverPort(), 443);
  EXPECT_EQ(hk.region(), "香港");
  EXPECT_FALSE(hk.latencyMs());
  EXPECT_FALSE(hk.displayMeta());

  EXPECT_EQ(byTag.find("JP-01")->serverPort(), 8443);
  EXPECT_EQ(byTag.find("node")->serverPort(), 8388);
}

TEST(ParseConfig, ReturnsTheStandardOrder) {
  // None of these nodes is measured, so the order rests on region and pseudo-latency. Sorting the
  // result once more must change nothing, which shows that parseConfig has already sorted it.
  Json config = Json::parse(R"({"outbounds": []})");
  for (const char* tag : {"b-node", "LA-1", "a-node", "Frankfurt", "US West", "Tokyo 2"}) {
    Json outbound = Json::object();
    outbound["type"] = "vless";
    outbound["tag"] = tag;
    config["outbounds"].push_back(outbound);
  }
  const QList<ProxyNode> nodes = ProxyNode::parseConfig(config);
  EXPECT_EQ(nodes, sortedNodes(nodes));
  EXPECT_EQ(nodes.first().tag(), "LA-1");  // Los Angeles first, whatever its pseudo-latency
}

struct ShapeCase {
  const char* name;
  const char* config;
  QStringList tags;  // sorted
};

class ParseConfigShape : public testing::TestWithParam<ShapeCase> {};

TEST_P(ParseConfigShape, WrongShapesGiveFewerNodesNotErrors) {
  const Json config = Json::parse(GetParam().config);
  // The standard order of unmeasured nodes depends on their tags' hashes; sorting by tag lets a
  // case list its tags without working those out.
  QStringList tags = tagsOf(ProxyNode::parseConfig(config));
  tags.sort();
  EXPECT_EQ(tags, GetParam().tags);
}

// A container of the wrong type counts as having no outbounds, and a wrong element is skipped
// without losing its neighbours. A missing port is accepted, but one that is present and unusable
// drops the node: 65536 and -1 lie just outside the range, the long run of nines overflows 64
// bits, and 65535 still passes as text.
INSTANTIATE_TEST_SUITE_P(
    Shapes, ParseConfigShape,
    testing::Values(ShapeCase{"NoOutbounds", R"({"route": {}})", {}},
                    ShapeCase{"OutboundsIsMap", R"({"outbounds": {"type": "ss", "tag": "a"}})", {}},
                    ShapeCase{"OutboundsIsText", R"({"outbounds": "ss"})", {}},
                    ShapeCase{"OutboundsIsNull", R"({"outbounds": null})", {}},
                    ShapeCase{"ConfigIsList", R"([{"type": "ss", "tag": "a"}])", {}},
                    ShapeCase{"ConfigIsNumber", "42", {}},
                    ShapeCase{"NonMapElementsSkipped",
                              R"({"outbounds": [1, "ss", null, [], {"type": "ss", "tag": "a"}]})",
                              {"a"}},
                    ShapeCase{"EmptyOutboundIsNoNode", R"({"outbounds": [{}]})", {}},
                    ShapeCase{"PortsBeyondRangeOrUnreadable",
                              R"({"outbounds": [{"type": "ss", "tag": "a", "server_port": 65536},
                                  {"type": "ss", "tag": "b", "server_port": -1},
                                  {"type": "ss", "tag": "c", "server_port": "99999999999999999999999"},
                                  {"type": "ss", "tag": "d", "server_port": true},
                                  {"type": "ss", "tag": "e", "server_port": "65535"}]})",
                              {"e"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseConfig, HugeTagTextIsCarried) {
  // The keyword stands at the very end, behind 200,000 filler characters, so a tag cut short
  // anywhere would lose its region as well as its equality. The dash is needed too: it makes "hk"
  // a word of its own.
  const QString hugeTag = QString(200'000, QLatin1Char('x')) + "-hk";
  Json config = Json::object();
  config["outbounds"] = Json::array();
  Json outbound = Json::object();
  outbound["type"] = "ss";
  outbound["tag"] = hugeTag.toStdString();
  outbound["server_port"] = "443";
  config["outbounds"].push_back(outbound);
  const QList<ProxyNode> nodes = ProxyNode::parseConfig(config);
  ASSERT_EQ(nodes.size(), 1);
  EXPECT_EQ(nodes[0].tag(), hugeTag);
  EXPECT_EQ(nodes[0].region(), "香港");
  EXPECT_EQ(nodes[0].serverPort(), 443);
  // The pseudo-latency has to stay within 46 to 235 ms however long the hashed text is; the short
  // tag "abc" gives 70.
  const int latency = stableLatency(hugeTag);
  EXPECT_GE(latency, 46);
  EXPECT_LE(latency, 235);
}

// Regions, labels and codes

struct RegionCase {
  const char* tag;
  const char* region;
};

class InferRegion : public testing::TestWithParam<RegionCase> {};

TEST_P(InferRegion, FirstWholeWordKeywordThenAFlag) {
  EXPECT_EQ(inferNodeRegion(QString::fromUtf8(GetParam().tag)),
            QString::fromUtf8(GetParam().region));
}

// "AI 加速" is the answer when no region is recognised. Position in the tag does not decide between
// keywords: in "US LA 1" the later LA wins over US. Case is ignored and a digit ends a word, so
// "sg1" counts as Singapore, while the "la" in Atlanta and the "us" in Russia are only parts of
// words. Half a flag, or a flag outside the table such as Germany's, names nothing.
INSTANTIATE_TEST_SUITE_P(
    Tags, InferRegion,
    testing::Values(RegionCase{"HK-01", "香港"}, RegionCase{"Hong Kong 3", "香港"},
                    RegionCase{"HONGKONG", "香港"}, RegionCase{"Taiwan", "台湾"},
                    RegionCase{"tw-2", "台湾"}, RegionCase{"Tokyo 2", "日本"},
                    RegionCase{"JP", "日本"}, RegionCase{"Singapore", "新加坡"},
                    RegionCase{"sg1", "新加坡"}, RegionCase{"Los Angeles", "洛杉矶"},
                    RegionCase{"US LA 1", "洛杉矶"}, RegionCase{"LA-1", "洛杉矶"},
                    RegionCase{"America", "美国"}, RegionCase{"HK-US relay", "香港"},
                    RegionCase{"Frankfurt", "AI 加速"}, RegionCase{"", "AI 加速"},
                    // Keywords inside other words name nothing.
                    RegionCase{"Atlanta", "AI 加速"}, RegionCase{"Russia", "AI 加速"},
                    RegionCase{"🇳🇱 Netherlands丨01", "AI 加速"}, RegionCase{"Thailand", "AI 加速"},
                    RegionCase{"Poland", "AI 加速"}, RegionCase{"Finland", "AI 加速"},
                    RegionCase{"Ireland", "AI 加速"}, RegionCase{"Malaysia", "AI 加速"},
                    RegionCase{"Australia", "AI 加速"}, RegionCase{"Belarus", "AI 加速"},
                    RegionCase{"Plus 05", "AI 加速"},
                    // A flag names its country where the table has it; a keyword still comes first.
                    RegionCase{"🇺🇸 United States丨01", "美国"}, RegionCase{"🇭🇰 01", "香港"},
                    RegionCase{"🇯🇵", "日本"}, RegionCase{"🇹🇼 Taipei", "台湾"},
                    RegionCase{"🇸🇬 Node", "新加坡"}, RegionCase{"🇺🇸 LA 2", "洛杉矶"},
                    RegionCase{"🇩🇪 Frankfurt", "AI 加速"}, RegionCase{"🇺", "AI 加速"}));

struct LabelCase {
  const char* name;
  const char* tag;
  std::optional<NodeDisplayMeta> meta;
  const char* label;
  std::optional<QString> code;
};

class RegionLabelAndCode : public testing::TestWithParam<LabelCase> {};

// Label and code are looked up separately and may disagree. The label is the metadata's own or
// else the inferred region; the code comes from the flag first and from the label after that.
TEST_P(RegionLabelAndCode, ComeFromMetadataThenTheInferredRegion) {
  const LabelCase& c = GetParam();
  const ProxyNode node = ProxyNode(QString::fromUtf8(c.tag)).withDisplayMeta(c.meta);
  EXPECT_EQ(node.regionLabel(), QString::fromUtf8(c.label));
  EXPECT_EQ(node.regionCode(), c.code);
}

// One flag is two regional indicators, J and P, so adding a single further indicator makes three,
// which no longer reads as a flag.
const QString kFlagJp = QStringLiteral("🇯🇵");

// Trimming and lowering serve only the code lookup: "  Los Angeles " is shown with its spaces and
// still gives US. With the label 香港 and a Japanese flag the node shows 香港 but has the code JP. One
// or three indicators are passed over, and the code then follows the label, be it given (台湾, TW)
// or inferred from the tag (香港, HK).
INSTANTIATE_TEST_SUITE_P(
    Cases, RegionLabelAndCode,
    testing::Values(
        LabelCase{"Inferred", "HK-01", std::nullopt, "香港", "HK"},
        LabelCase{"NoRegionNoCode", "Frankfurt", std::nullopt, "AI 加速", std::nullopt},
        LabelCase{"EmptyLabelKeepsInferred", "Tokyo", meta({}, {}, ""), "日本", "JP"},
        LabelCase{"ServiceLabel", "node-7", meta({}, {}, "新加坡"), "新加坡", "SG"},
        LabelCase{"LabelTrimmedAndLowered", "x", meta({}, {}, "  Los Angeles "), "  Los Angeles ",
                  "US"},
        LabelCase{"UnitedStates", "x", meta({}, {}, "United States"), "United States", "US"},
        LabelCase{"UnknownLabel", "x", meta({}, {}, "Deutschland"), "Deutschland", std::nullopt},
        LabelCase{"FlagBeatsLabel", "HK-01", meta({}, {}, "香港", kFlagJp), "香港", "JP"},
        LabelCase{"FlagAmongOtherText", "x", meta({}, {}, std::nullopt, "Japan " + kFlagJp + "!"),
                  "AI 加速", "JP"},
        LabelCase{"OneIndicatorLeavesItToTheLabel", "x", meta({}, {}, "台湾", QStringLiteral("🇯")),
                  "台湾", "TW"},
        LabelCase{"ThreeIndicatorsLeaveItToTheLabel", "HK",
                  meta({}, {}, std::nullopt, kFlagJp + "🇺"), "香港", "HK"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CountryCodeFromFlagEmoji, NeedsExactlyTwoRegionalIndicators) {
  // Other text around a flag does no harm elsewhere in these tests, but here nothing qualifies:
  // the plain letters JP are not regional indicators, and the white flag is a symbol of its own,
  // not a pair of them.
  EXPECT_EQ(countryCodeFromFlagEmoji(std::nullopt), std::nullopt);
  EXPECT_EQ(countryCodeFromFlagEmoji(QString()), std::nullopt);
  EXPECT_EQ(countryCodeFromFlagEmoji(QStringLiteral("🇺🇸")), QStringLiteral("US"));
  EXPECT_EQ(countryCodeFromFlagEmoji(QStringLiteral("🇦🇿")), QStringLiteral("AZ"));  // both ends
  EXPECT_EQ(countryCodeFromFlagEmoji(QStringLiteral("JP")), std::nullopt);
  EXPECT_EQ(countryCodeFromFlagEmoji(QStringLiteral("🏳️")), std::nullopt);
}

// Shown latency

struct ShownCase {
  std::optional<std::int64_t> measured;
  std::optional<std::int64_t> shown;
};

class ShownLatencyWithoutMeta : public testing::TestWithParam<ShownCase> {};

TEST_P(ShownLatencyWithoutMeta, FollowsTheCurveAndAvoidsRoundFigures) {
  const ProxyNode node = ProxyNode("HK-01").withMeasuredLatency(GetParam().measured);
  EXPECT_EQ(node.effectiveLatencyMs(), GetParam().shown);
}

// Up to 200 ms the measurement is shown as it is apart from the nudge off round figures, so 40
// becomes 39 and 200 becomes 199. Beyond that it is compressed, and the curve drops at the step:
// 201 shows 151, less than 200 does. 600 maps to 250, as in OnlyMinimumCompresses below, and is
// then nudged to 254. Without a measurement nothing is shown, and 0 and -1 pass through unchanged.
INSTANTIATE_TEST_SUITE_P(HK01, ShownLatencyWithoutMeta,
                         testing::Values(ShownCase{37, 37}, ShownCase{40, 39}, ShownCase{200, 199},
                                         ShownCase{201, 151}, ShownCase{600, 254},
                                         ShownCase{1000, 353},
                                         ShownCase{std::nullopt, std::nullopt}, ShownCase{0, 0},
                                         ShownCase{-1, -1}));

struct RangeCase {
  const char* name;
  std::optional<std::int64_t> minMs;
  std::optional<std::int64_t> maxMs;
  std::int64_t measured;
  std::int64_t mapped;  // before the round-figure nudge
};

// The cases give the mapped value and not the final one, since the size and direction of the nudge
// are left open here; only its limits are checked.
class ShownLatencyInRange : public testing::TestWithParam<RangeCase> {};

TEST_P(ShownLatencyInRange, SqueezesTheMeasurementIntoTheServiceRange) {
  const RangeCase& c = GetParam();
  const ProxyNode node =
      ProxyNode("HK-01").withDisplayMeta(meta(c.minMs, c.maxMs)).withMeasuredLatency(c.measured);
  const std::int64_t shown = node.effectiveLatencyMs().value();
  // A mapped value that is not a multiple of ten has to be shown exactly, with no nudge at all.
  if (c.mapped % 10 != 0) {
    EXPECT_EQ(shown, c.mapped);
  } else {
    // A round figure is moved by 1 to 4 either way, never onto another round figure.
    EXPECT_NE(shown % 10, 0);
    EXPECT_LE(std::abs(shown - c.mapped), 4);
    // Asking again must give the same figure: the nudge may look arbitrary but must not be drawn
    // anew for each call.
    EXPECT_EQ(node.effectiveLatencyMs(), shown);
  }
}

// With both bounds the values fit min + (max - min) * m / (m + 300): 100 ms in 30 to 80 gives 30 +
// 50 * 100 / 400 = 42.5, rounded to 43, and 300 ms lands exactly half way. A lone maximum leaves
// small figures alone and is approached from below, being reached only by rounding. A lone minimum
// lifts 40 to 60 but leaves the compression of 600 to 250 in place. Bounds of zero or less count
// as absent.
INSTANTIATE_TEST_SUITE_P(
    Ranges, ShownLatencyInRange,
    testing::Values(RangeCase{"BothBounds", 30, 80, 100, 43},
                    RangeCase{"BothBoundsHalfWayAt300", 100, 200, 300, 150},
                    RangeCase{"MaximumNotAboveMinimum", 80, 80, 500, 80},
                    RangeCase{"OnlyMaximumBelowKnee", std::nullopt, 100, 55, 55},
                    RangeCase{"OnlyMaximumAboveKnee", std::nullopt, 100, 170, 78},
                    RangeCase{"OnlyMaximumFarAboveRoundsToIt", std::nullopt, 100, 1'000'000, 100},
                    RangeCase{"OnlyMinimumRaises", 60, std::nullopt, 40, 60},
                    RangeCase{"OnlyMinimumCompresses", 60, std::nullopt, 600, 250},
                    RangeCase{"NonPositiveBoundsAreAbsent", 0, -5, 37, 37},
                    RangeCase{"MinimumZeroMaximumSet", 0, 100, 170, 78}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShownLatency, AbsurdMetadataDoesNotOverflow) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // Each bound is tried at the int64 maximum, with the smallest and the largest measurement.
  // Adding to such values or multiplying them as signed integers would overflow, which is
  // undefined behaviour and could show as a negative figure; hence the check for at least 1.
  for (const auto& m : {meta(1, kMax), meta(kMax, std::nullopt), meta(std::nullopt, kMax)}) {
    for (const std::int64_t measured : {std::int64_t{1}, kMax}) {
      const auto shown =
          ProxyNode("n").withDisplayMeta(m).withMeasuredLatency(measured).effectiveLatencyMs();
      ASSERT_TRUE(shown.has_value());
      EXPECT_GE(*shown, 1);
    }
  }
}

// Ordering

TEST(StableHash, CountsUtf16CodeUnits) {
  // Each step multiplies the hash by 31 and adds the next unit: 97 * 31 * 31 + 98 * 31 + 99 =
  // 96354. Changing the hash would change every pseudo-latency, and with it the order of
  // unmeasured nodes.
  EXPECT_EQ(stableHash("abc"), 96354);
  EXPECT_EQ(stableHash(""), 0);
  EXPECT_EQ(stableLatency("abc"), 70);
  // One code point outside the BMP is two code units: 0xD835, 0xDC9C.
  EXPECT_EQ(stableHash(QStringLiteral("𝒜")), 0xD835 * 31 + 0xDC9C);
  // Long texts keep the low 31 bits and stay non-negative.
  EXPECT_GE(stableHash(QString(10'000, QChar(0xFFFF))), 0);
}

TEST(ScoreLatency, OrdersUnmeasuredAndFailedNodes) {
  const ProxyNode node("abc");
  // Without a measurement the score is the tag's pseudo-latency, 70 for "abc". A measurement
  // replaces it, and 0 or -1 counts as failed and scores 1 << 30, far behind any real latency.
  EXPECT_EQ(node.scoreLatencyMs(), 70);
  EXPECT_EQ(node.withMeasuredLatency(80).scoreLatencyMs(), 80);
  EXPECT_EQ(node.withMeasuredLatency(0).scoreLatencyMs(), 1 << 30);
  EXPECT_EQ(node.withMeasuredLatency(-1).scoreLatencyMs(), 1 << 30);
}

struct OrderCase {
  const char* name;
  ProxyNode first;
  ProxyNode second;
};

class StandardOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(StandardOrder, PutsTheFirstNodeAhead) {
  const OrderCase& c = GetParam();
  // Both directions are checked because a comparison that answers the same sign either way would
  // break sorting. The list below starts with the second node in front, so a sort that did nothing
  // would fail as well.
  EXPECT_LT(compareNodesForSmartSelection(c.first, c.second), 0);
  EXPECT_GT(compareNodesForSmartSelection(c.second, c.first), 0);
  EXPECT_EQ(sortedNodes({c.second, c.first}).first(), c.first);
}

// The rules apply in turn: measured before unmeasured before failed, then Los Angeles first, then
// the lower score, then the tag. The winner often has the later tag, such as "z" against "a", so
// that tag order cannot explain the result. "abc" likewise beats "HK-01" by pseudo-latency, though
// H comes before a. A Los Angeles node without a measurement stays behind a Japanese one at 900
// ms.
INSTANTIATE_TEST_SUITE_P(
    Pairs, StandardOrder,
    testing::Values(
        OrderCase{"SlowMeasuredBeforeUnmeasured", ProxyNode("z").withMeasuredLatency(5000),
                  ProxyNode("a")},
        OrderCase{"UnmeasuredBeforeFailed", ProxyNode("z"), ProxyNode("a").withMeasuredLatency(-1)},
        OrderCase{"ZeroCountsAsFailed", ProxyNode("z"), ProxyNode("a").withMeasuredLatency(0)},
        OrderCase{"LosAngelesBeforeFaster", labelled("LA", "洛杉矶", 180),
                  labelled("JP", "日本", 40)},
        OrderCase{"LosAngelesLabelTrimmed", labelled("b", " 洛杉矶 ", 900),
                  labelled("a", "日本", 40)},
        OrderCase{"LosAngelesOnlyWithinItsClass", labelled("JP", "日本", 900),
                  labelled("LA", "洛杉矶", std::nullopt)},
        OrderCase{"FasterFirst", ProxyNode("z").withMeasuredLatency(40),
                  ProxyNode("a").withMeasuredLatency(41)},
        OrderCase{"UnmeasuredByStableLatency", ProxyNode("abc"), ProxyNode("HK-01")},
        OrderCase{"TieBrokenByTag", ProxyNode("A").withMeasuredLatency(50),
                  ProxyNode("B").withMeasuredLatency(50)},
        OrderCase{"ShorterTagFirstOnCommonPrefix", ProxyNode("HK").withMeasuredLatency(50),
                  ProxyNode("HK-1").withMeasuredLatency(50)},
        // By code unit a surrogate (0xD83D) sorts before U+FF21, unlike by code point.
        OrderCase{"TagsCompareByUtf16CodeUnit",
                  ProxyNode(QStringLiteral("😀")).withMeasuredLatency(50),
                  ProxyNode(QStringLiteral("Ａ")).withMeasuredLatency(50)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StandardOrder, EqualNodesCompareEqual) {
  const ProxyNode node = ProxyNode("x").withMeasuredLatency(10);
  // Zero is kept for nodes that no rule tells apart; a node ranked before itself would break the
  // strict ordering a sort relies on.
  EXPECT_EQ(compareNodesForSmartSelection(node, node), 0);
}

// Copies

TEST(ProxyNodeCopies, ReplaceOneFieldAndCarryTheRest) {
  const NodeDisplayMeta m = meta(30, 80, "日本", kFlagJp);
  const ProxyNode node =
      ProxyNode("HK-01", "vmess", "hk.example", 443).withDisplayMeta(m).withMeasuredLatency(40);
  // Only the measurement may differ in the copy; the metadata and the port have to come along, or
  // a new measurement would wipe what the service and the configuration supplied.
  const ProxyNode remeasured = node.withMeasuredLatency(55);
  EXPECT_EQ(remeasured.latencyMs(), 55);
  EXPECT_EQ(remeasured.displayMeta(), m);
  EXPECT_EQ(remeasured.serverPort(), 443);
  EXPECT_FALSE(node.withMeasuredLatency(std::nullopt).latencyMs());
  // Taking the metadata away keeps the measurement, and the region label falls back from the given
  // 日本 to 香港, inferred from the tag HK-01.
  const ProxyNode plain = node.withDisplayMeta(std::nullopt);
  EXPECT_FALSE(plain.displayMeta());
  EXPECT_EQ(plain.latencyMs(), 40);
  EXPECT_EQ(plain.regionLabel(), "香港");
  EXPECT_EQ(node.latencyMs(), 40);  // the original is untouched
}

}  // namespace
}  // namespace nimbo
