// The node catalogue: one ProxyNode per real proxy outbound of the service's core configuration,
// plus everything derived from a node for display and ordering. Nodes are immutable values; a
// new latency figure or new display data gives a new copy.
#pragma once

#include <QList>
#include <QString>
#include <cstdint>
#include <optional>

#include "core_config/outbound_reading.h"
#include "json/json.h"
#include "service_api/records.h"

namespace nimbo {

class ProxyNode {
 public:
  // A node for the outbound `tag`; its region is inferred from the tag. Not measured, no metadata.
  explicit ProxyNode(QString tag, QString type = QStringLiteral("proxy"),
                     QString server = QStringLiteral("unknown"), std::int64_t serverPort = 0);

  // The nodes of a decoded core configuration, in standard order. Lenient: a configuration of the
  // wrong shape gives fewer nodes or none, never an error.
  static QList<ProxyNode> parseConfig(const Json& config);

  const QString& tag() const { return tag_; }
  const QString& type() const { return type_; }
  const QString& server() const { return server_; }
  std::int64_t serverPort() const { return serverPort_; }
  const QString& region() const { return region_; }
  // Absent: not measured yet. 0 or below: measured and failed.
  const std::optional<std::int64_t>& latencyMs() const { return latencyMs_; }
  const std::optional<NodeDisplayMeta>& displayMeta() const { return displayMeta_; }

  // Copies with one field replaced; absent clears it.
  ProxyNode withDisplayMeta(std::optional<NodeDisplayMeta> meta) const;
  ProxyNode withMeasuredLatency(std::optional<std::int64_t> latencyMs) const;

  // The service's label when it gave a non-empty one, otherwise the inferred region.
  QString regionLabel() const;
  // Two upper-case letters choosing a flag: from the metadata's flag emoji, else from the label.
  std::optional<QString> regionCode() const;
  // The figure the screens show; never a round number for a successful measurement.
  std::optional<std::int64_t> effectiveLatencyMs() const;
  // The latency that orders nodes: the measurement, a stable pseudo-latency when unmeasured, and
  // a huge value for failures.
  std::int64_t scoreLatencyMs() const;

  bool operator==(const ProxyNode&) const = default;

 private:
  std::optional<std::int64_t> displayLatency(std::optional<std::int64_t> measured) const;
  static std::int64_t mapIntoRange(std::int64_t measured, std::optional<std::int64_t> minimum,
                                   std::optional<std::int64_t> maximum);
  std::int64_t deRoundDisplayedLatency(std::int64_t shown, std::int64_t measured) const;

  QString tag_;
  QString type_;
  QString server_;
  std::int64_t serverPort_ = 0;
  QString region_;
  std::optional<std::int64_t> latencyMs_;
  std::optional<NodeDisplayMeta> displayMeta_;
};

// The region named by the first known keyword standing as a whole word in the lower-cased tag,
// else by a flag in the tag whose country the table has; "AI 加速" otherwise.
QString inferNodeRegion(const QString& tag);
// "JP" for the flag made of the regional indicators J and P; none unless exactly two regional
// indicator symbols occur.
std::optional<QString> countryCodeFromFlagEmoji(const std::optional<QString>& flag);

// Standard node order (negative when a comes first): measured, then unmeasured, then failed;
// Los Angeles first within a class; then scoreLatencyMs; then the tag by UTF-16 code units.
int compareNodesForSmartSelection(const ProxyNode& a, const ProxyNode& b);
// Sorts a copy of the list into standard order.
QList<ProxyNode> sortedNodes(QList<ProxyNode> nodes);
// 0 for a node labelled Los Angeles, 1 otherwise.
int nodePreferenceRank(const ProxyNode& node);
// A fixed pseudo-latency between 46 and 235 that keeps unmeasured nodes in a stable order.
int stableLatency(const QString& tag);
// 31-bit polynomial hash over the UTF-16 code units: h = (h * 31 + u) mod 2^31.
int stableHash(const QString& text);

}  // namespace nimbo
