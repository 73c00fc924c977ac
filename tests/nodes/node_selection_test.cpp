/*
 * Checks which node tag is chosen to connect with and how the list of candidates is built. Most
 * cases run on kNodes, whose standard order is C, A, B, D: measured nodes first, with Los Angeles
 * ahead of faster ones, then unmeasured, then failed. bestNode takes the head of that order,
 * selectNodeTag falls back on it when no stored choice applies, and smartNodeCandidates lists the
 * order behind a preferred tag.
 */
#include "nodes/node_selection.h"

#include <gtest/gtest.h>

namespace nimbo {
namespace {

ProxyNode node(const QString& tag, std::optional<std::int64_t> latency,
               const QString& label = QString()) {
  ProxyNode result = ProxyNode(tag).withMeasuredLatency(latency);
  // Without a label the node gets no display metadata at all, so B and D are nodes the service
  // said nothing about.
  if (!label.isEmpty()) result = result.withDisplayMeta(NodeDisplayMeta{{}, {}, label, {}});
  return result;
}

// A: measured 80 ms in Japan; B: unmeasured; C: measured 300 ms in Los Angeles; D: failed. Given
// out of standard order on purpose.
const QList<ProxyNode> kNodes{node("D", -1), node("A", 80, "日本"), node("B", std::nullopt),
                              node("C", 300, "洛杉矶")};

TEST(BestNode, IsTheHeadOfTheStandardOrder) {
  EXPECT_FALSE(bestNode({}));
  // C wins with 300 ms although A took 80 ms: among measured nodes the Los Angeles label outranks
  // speed.
  EXPECT_EQ(bestNode(kNodes)->tag(), "C");
  EXPECT_EQ(bestNode({node("B", std::nullopt), node("D", -1)})->tag(), "B");
}

struct SelectCase {
  const char* name;
  QList<ProxyNode> nodes;
  NodeSelectionMode mode;
  std::optional<QString> selected;
  std::optional<QString> expected;
};

class SelectNodeTag : public testing::TestWithParam<SelectCase> {};

TEST_P(SelectNodeTag, PicksTheTagToConnectWith) {
  const SelectCase& c = GetParam();
  EXPECT_EQ(selectNodeTag(c.nodes, c.mode, c.selected), c.expected);
}

// With no nodes the stored selection comes back unchanged. Otherwise manual mode holds on to a tag
// that is still in the list, even D whose measurement failed, and smart mode passes over the
// stored A for C.
INSTANTIATE_TEST_SUITE_P(
    Cases, SelectNodeTag,
    testing::Values(
        SelectCase{"NoNodesKeepsSelection", {}, NodeSelectionMode::smart, "X", "X"},
        SelectCase{"NoNodesNoSelection", {}, NodeSelectionMode::manual, std::nullopt, std::nullopt},
        SelectCase{"ManualKeepsOfferedChoice", kNodes, NodeSelectionMode::manual, "A", "A"},
        SelectCase{"ManualKeepsEvenAFailedChoice", kNodes, NodeSelectionMode::manual, "D", "D"},
        SelectCase{"ManualChoiceGoneFallsBack", kNodes, NodeSelectionMode::manual, "gone", "C"},
        SelectCase{"ManualWithoutChoice", kNodes, NodeSelectionMode::manual, std::nullopt, "C"},
        SelectCase{"SmartIgnoresStoredChoice", kNodes, NodeSelectionMode::smart, "A", "C"}),
    [](const auto& info) { return std::string(info.param.name); });

struct CandidatesCase {
  const char* name;
  QList<ProxyNode> nodes;
  std::optional<QString> preferred;
  QStringList expected;
};

class SmartNodeCandidates : public testing::TestWithParam<CandidatesCase> {};

TEST_P(SmartNodeCandidates, PreferredFirstThenStandardOrderEachOnce) {
  const CandidatesCase& c = GetParam();
  EXPECT_EQ(smartNodeCandidates(c.nodes, c.preferred), c.expected);
}

// A preferred tag leads even when no node bears it, as Z shows, and is not repeated at its usual
// place: preferring B gives B, C, A, D. Two nodes sharing the tag A yield one entry, since the
// list holds tags and not nodes.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmartNodeCandidates,
    testing::Values(CandidatesCase{"PreferredBest", kNodes, "C", {"C", "A", "B", "D"}},
                    CandidatesCase{"PreferredMovedToFront", kNodes, "B", {"B", "C", "A", "D"}},
                    CandidatesCase{"PreferredNotANode", kNodes, "Z", {"Z", "C", "A", "B", "D"}},
                    CandidatesCase{"EmptyPreferred", kNodes, "", {"C", "A", "B", "D"}},
                    CandidatesCase{"NoPreferred", kNodes, std::nullopt, {"C", "A", "B", "D"}},
                    CandidatesCase{
                        "DuplicateTags", {node("A", 50), node("A", 90)}, std::nullopt, {"A"}},
                    CandidatesCase{"NoNodes", {}, "Z", {"Z"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace nimbo
