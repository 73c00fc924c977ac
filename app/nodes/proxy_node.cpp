#include "nodes/proxy_node.h"

#include <QStringView>
#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "text/chinese_texts.h"

namespace nimbo {
namespace {

const QString kFallbackRegion = chinese::regionFallback();
const QString kLosAngeles = chinese::regionLosAngeles();

// Scores that sort failed nodes behind any plausible measurement.
constexpr std::int64_t kFailedScore = std::int64_t{1} << 30;

// The first keyword found wins, so the order is part of the result: "HK-US relay" is Hong Kong.
struct RegionKeyword {
  const char* keyword;
  QString (*region)();
};
constexpr std::array<RegionKeyword, 15> kRegionKeywords{{
    {"hong kong", chinese::regionHongKong},
    {"hongkong", chinese::regionHongKong},
    {"hk", chinese::regionHongKong},
    {"taiwan", chinese::regionTaiwan},
    {"tw", chinese::regionTaiwan},
    {"japan", chinese::regionJapan},
    {"jp", chinese::regionJapan},
    {"tokyo", chinese::regionJapan},
    {"singapore", chinese::regionSingapore},
    {"sg", chinese::regionSingapore},
    {"los angeles", chinese::regionLosAngeles},
    {"la", chinese::regionLosAngeles},
    {"us", chinese::regionUnitedStates},
    {"usa", chinese::regionUnitedStates},
    {"america", chinese::regionUnitedStates},
}};

// A region label, as the client names regions or as the service sends them (in Chinese or in
// English), and its country code.
struct RegionCode {
  QString (*region)();
  const char* code;
};
constexpr std::array<RegionCode, 6> kRegionCodes{{
    {chinese::regionHongKong, "HK"},
    {chinese::regionTaiwan, "TW"},
    {chinese::regionJapan, "JP"},
    {chinese::regionSingapore, "SG"},
    {chinese::regionLosAngeles, "US"},
    {chinese::regionUnitedStates, "US"},
}};
struct LabelCode {
  const char* label;
  const char* code;
};
constexpr std::array<LabelCode, 13> kLabelCodes{{
    {"hong kong", "HK"},
    {"hk", "HK"},
    {"taiwan", "TW"},
    {"tw", "TW"},
    {"japan", "JP"},
    {"jp", "JP"},
    {"singapore", "SG"},
    {"sg", "SG"},
    {"los angeles", "US"},
    {"la", "US"},
    {"united states", "US"},
    {"us", "US"},
    {"usa", "US"},
}};

constexpr char32_t kRegionalIndicatorFirst = 0x1F1E6;
constexpr char32_t kRegionalIndicatorLast = 0x1F1FF;
constexpr char32_t kRegionalIndicatorToLetter = 127397;

constexpr std::array<int, 8> kDeRoundOffsets{-4, -3, -2, -1, 1, 2, 3, 4};

// Rounds half away from zero and saturates instead of overflowing on absurd inputs.
std::int64_t roundToInt(double value) {
  if (std::isnan(value)) return 0;
  const double rounded = std::round(value);
  constexpr double kLimit = 9223372036854774784.0;  // largest double below 2^63
  if (rounded >= kLimit) return std::numeric_limits<std::int64_t>::max();
  if (rounded <= -kLimit) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

std::int64_t addSaturated(std::int64_t a, std::int64_t b) {
  std::int64_t sum = 0;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? std::numeric_limits<std::int64_t>::max()
               : std::numeric_limits<std::int64_t>::min();
}

// Above 200 ms the figure is compressed so that distant nodes do not look hopeless.
std::int64_t compressedLatency(std::int64_t measured) {
  if (measured <= 200) return measured;
  return 150 + roundToInt((static_cast<double>(measured) - 200) * 0.25);
}

std::optional<std::int64_t> positiveOrNone(std::optional<std::int64_t> value) {
  if (value && *value >= 1) return value;
  return std::nullopt;
}

int measurementClass(const ProxyNode& node) {
  const std::optional<std::int64_t> latency = node.latencyMs();
  if (!latency) return 1;
  return *latency > 0 ? 0 : 2;
}

int compareTags(const QString& a, const QString& b) {
  const qsizetype common = std::min(a.size(), b.size());
  for (qsizetype i = 0; i < common; ++i) {
    const char16_t ua = a.at(i).unicode();
    const char16_t ub = b.at(i).unicode();
    if (ua != ub) return ua < ub ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool isAsciiLetter(QChar c) {
  const char16_t u = c.unicode();
  return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// keyword occurs in text as a word of its own: not inside a longer word of Latin letters ("la"
// in "Atlanta", "us" in "Russia"). Text of other scripts around it counts as a boundary
// ("HK香港").
bool containsWord(const QString& text, QLatin1String keyword) {
  for (qsizetype at = text.indexOf(keyword); at >= 0; at = text.indexOf(keyword, at + 1)) {
    const qsizetype end = at + keyword.size();
    const bool startsWord = at == 0 || !isAsciiLetter(text.at(at - 1));
    const bool endsWord = end == text.size() || !isAsciiLetter(text.at(end));
    if (startsWord && endsWord) return true;
  }
  return false;
}

// The country codes of the flags in text, in order: each pair of regional indicator letters.
QStringList flagCountryCodes(const QString& text) {
  QStringList codes;
  QString letters;
  for (const char32_t codePoint : text.toUcs4()) {
    if (codePoint < kRegionalIndicatorFirst || codePoint > kRegionalIndicatorLast) {
      letters.clear();
      continue;
    }
    letters.append(QChar(static_cast<char16_t>(codePoint - kRegionalIndicatorToLetter)));
    if (letters.size() == 2) {
      codes.append(letters);
      letters.clear();
    }
  }
  return codes;
}

template <typename T>
int compareValues(const T& a, const T& b) {
  if (a < b) return -1;
  return b < a ? 1 : 0;
}

}  // namespace

ProxyNode::ProxyNode(QString tag, QString type, QString server, std::int64_t serverPort)
    : tag_(std::move(tag)),
      type_(std::move(type)),
      server_(std::move(server)),
      serverPort_(serverPort),
      region_(inferNodeRegion(tag_)) {}

QList<ProxyNode> ProxyNode::parseConfig(const Json& config) {
  const Json& outbounds = member(config, "outbounds");
  if (!outbounds.is_array()) return {};
  const Json empty = Json::object();
  QList<ProxyNode> nodes;
  nodes.reserve(static_cast<qsizetype>(outbounds.size()));
  for (const Json& element : outbounds) {
    // The outbound as the core gets it: one it would refuse is left out of its configuration
    // (see guardServiceConfig), so it is no node either; numbers come as the core reads them.
    const OutboundReading reading = readOutboundForCore(element.is_object() ? element : empty);
    if (!reading.outbound) continue;
    const Json& outbound = *reading.outbound;
    const std::optional<QString> type = optionalText(outbound, "type");
    if (!type || !isNodeOutboundType(*type)) continue;
    nodes.append(ProxyNode(optionalText(outbound, "tag").value_or(QStringLiteral("node")), *type,
                           optionalText(outbound, "server").value_or(QStringLiteral("unknown")),
                           asWholeNumber(member(outbound, "server_port")).value_or(0)));
  }
  return sortedNodes(std::move(nodes));
}

ProxyNode ProxyNode::withDisplayMeta(std::optional<NodeDisplayMeta> meta) const {
  ProxyNode copy = *this;
  copy.displayMeta_ = std::move(meta);
  return copy;
}

ProxyNode ProxyNode::withMeasuredLatency(std::optional<std::int64_t> latencyMs) const {
  ProxyNode copy = *this;
  copy.latencyMs_ = latencyMs;
  return copy;
}

QString ProxyNode::regionLabel() const {
  if (displayMeta_ && displayMeta_->regionLabel && !displayMeta_->regionLabel->isEmpty()) {
    return *displayMeta_->regionLabel;
  }
  return region_.isEmpty() ? kFallbackRegion : region_;
}

std::optional<QString> ProxyNode::regionCode() const {
  if (auto code = countryCodeFromFlagEmoji(displayMeta_ ? displayMeta_->flag : std::nullopt)) {
    return code;
  }
  const QString label = regionLabel().trimmed().toLower();
  for (const RegionCode& entry : kRegionCodes) {
    if (label == entry.region()) return QString::fromLatin1(entry.code);
  }
  for (const LabelCode& entry : kLabelCodes) {
    if (label == QLatin1String(entry.label)) return QString::fromLatin1(entry.code);
  }
  return std::nullopt;
}

std::optional<std::int64_t> ProxyNode::effectiveLatencyMs() const {
  return displayLatency(latencyMs_);
}

std::int64_t ProxyNode::scoreLatencyMs() const {
  if (!latencyMs_) return stableLatency(tag_);
  return *latencyMs_ > 0 ? *latencyMs_ : kFailedScore;
}

std::optional<std::int64_t> ProxyNode::displayLatency(std::optional<std::int64_t> measured) const {
  if (!measured || *measured <= 0) return measured;
  std::int64_t shown = 0;
  const auto minimum = displayMeta_ ? positiveOrNone(displayMeta_->latencyMinMs) : std::nullopt;
  const auto maximum = displayMeta_ ? positiveOrNone(displayMeta_->latencyMaxMs) : std::nullopt;
  if (minimum || maximum) {
    shown = mapIntoRange(*measured, minimum, maximum);
  } else {
    shown = compressedLatency(*measured);
  }
  return deRoundDisplayedLatency(shown, *measured);
}

// Squeezes a measurement into the service's range: 300 ms lands half-way and larger figures
// approach, but never reach, the maximum.
std::int64_t ProxyNode::mapIntoRange(std::int64_t measured, std::optional<std::int64_t> minimum,
                                     std::optional<std::int64_t> maximum) {
  minimum = positiveOrNone(minimum);
  maximum = positiveOrNone(maximum);
  const auto m = static_cast<double>(measured);
  if (minimum && maximum) {
    if (*maximum <= *minimum) return *minimum;
    const auto span = static_cast<double>(*maximum - *minimum);
    return addSaturated(*minimum, roundToInt(span * m / (m + 300)));
  }
  if (minimum) return std::max(compressedLatency(measured), *minimum);
  if (maximum) {
    const std::int64_t knee = roundToInt(static_cast<double>(*maximum) * 0.7);
    if (measured <= knee) return measured;
    const double over = m - static_cast<double>(knee);
    return addSaturated(knee,
                        roundToInt(over * static_cast<double>(*maximum - knee) / (over + 300)));
  }
  return measured;
}

// Round figures look made up; nudge them by a small offset that is fixed per tag and measurement
// so the same node never flickers between two values.
std::int64_t ProxyNode::deRoundDisplayedLatency(std::int64_t shown, std::int64_t measured) const {
  if (shown % 10 != 0) return shown;
  const QString key = tag_ + QLatin1Char(':') + QString::number(measured);
  const int offset = kDeRoundOffsets[static_cast<std::size_t>(stableHash(key) % 8)];
  const std::int64_t result = addSaturated(shown, offset);
  return result < 1 ? addSaturated(shown, std::abs(offset)) : result;
}

QString inferNodeRegion(const QString& tag) {
  const QString lower = tag.toLower();
  for (const RegionKeyword& entry : kRegionKeywords) {
    if (containsWord(lower, QLatin1String(entry.keyword))) return entry.region();
  }
  // A flag in the tag names its country, where the table has one.
  for (const QString& code : flagCountryCodes(tag)) {
    for (const RegionCode& entry : kRegionCodes) {
      if (code == QLatin1String(entry.code) && entry.region != chinese::regionLosAngeles) {
        return entry.region();
      }
    }
  }
  return kFallbackRegion;
}

std::optional<QString> countryCodeFromFlagEmoji(const std::optional<QString>& flag) {
  if (!flag || flag->isEmpty()) return std::nullopt;
  QString letters;
  for (const char32_t codePoint : flag->toUcs4()) {
    if (codePoint < kRegionalIndicatorFirst || codePoint > kRegionalIndicatorLast) continue;
    if (letters.size() == 2) return std::nullopt;  // a third indicator: not one flag
    letters.append(QChar(static_cast<char16_t>(codePoint - kRegionalIndicatorToLetter)));
  }
  if (letters.size() != 2) return std::nullopt;
  return letters;
}

int compareNodesForSmartSelection(const ProxyNode& a, const ProxyNode& b) {
  if (const int c = compareValues(measurementClass(a), measurementClass(b))) return c;
  if (const int c = compareValues(nodePreferenceRank(a), nodePreferenceRank(b))) return c;
  if (const int c = compareValues(a.scoreLatencyMs(), b.scoreLatencyMs())) return c;
  return compareTags(a.tag(), b.tag());
}

QList<ProxyNode> sortedNodes(QList<ProxyNode> nodes) {
  std::stable_sort(nodes.begin(), nodes.end(), [](const ProxyNode& a, const ProxyNode& b) {
    return compareNodesForSmartSelection(a, b) < 0;
  });
  return nodes;
}

int nodePreferenceRank(const ProxyNode& node) {
  return node.regionLabel().trimmed() == kLosAngeles ? 0 : 1;
}

int stableLatency(const QString& tag) { return stableHash(tag) % 190 + 46; }

int stableHash(const QString& text) {
  std::uint32_t hash = 0;
  for (const QChar unit : text) hash = (hash * 31u + unit.unicode()) & 0x7FFFFFFFu;
  return static_cast<int>(hash);
}

}  // namespace nimbo
