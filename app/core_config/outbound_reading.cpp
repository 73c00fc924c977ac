/*
 * Decides whether the core can decode an outbound and writes its integer members as integers on
 * the way. Text members are checked before anything is copied; then each listed number is read
 * leniently, held against its range and written back into the copy. The first failure ends the
 * reading with no outbound and a reason that names the member.
 */
#include "core_config/outbound_reading.h"

#include <QStringList>
#include <array>
#include <cstdint>
#include <limits>
#include <string_view>

namespace nimbo {
namespace {

struct WholeNumberMember {
  std::string_view key;
  std::int64_t minimum;
  std::int64_t maximum;
};

constexpr std::int64_t kInt32Max = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kUInt32Max = std::numeric_limits<std::uint32_t>::max();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();

// The members of an outbound (of any protocol) that the core decodes into integer fields, with
// the range of the field.
constexpr std::array<WholeNumberMember, 8> kWholeNumberMembers{{
    {"server_port", 0, 65535},
    {"alter_id", 0, kInt32Max},
    {"up_mbps", 0, kInt32Max},
    {"down_mbps", 0, kInt32Max},
    {"recv_window_conn", 0, kInt64Max},
    {"recv_window", 0, kInt64Max},
    {"mtu", 0, kUInt32Max},
    {"workers", 0, kInt32Max},
}};

constexpr std::array<std::string_view, 3> kTextMembers{"type", "tag", "server"};

QString quoted(std::string_view key) {
  return QLatin1Char('"') + QString::fromUtf8(key.data(), static_cast<qsizetype>(key.size())) +
         QLatin1Char('"');
}

}  // namespace

bool isNodeOutboundType(const QString& type) {
  static const QStringList kPlumbing{QStringLiteral("selector"), QStringLiteral("urltest"),
                                     QStringLiteral("direct"), QStringLiteral("block"),
                                     QStringLiteral("dns")};
  // A type that is not listed counts as a node, so a new group or helper type has to be added to
  // the list.
  return !kPlumbing.contains(type);
}

OutboundReading readOutboundForCore(const Json& outbound) {
  if (!outbound.is_object()) return {outbound, {}};
  for (const std::string_view key : kTextMembers) {
    const auto found = outbound.find(key);
    // A missing member passes, but one present as null is refused, since null is not a string.
    if (found != outbound.end() && !found->is_string()) {
      return {std::nullopt, QStringLiteral("its %1 is not text").arg(quoted(key))};
    }
  }
  Json result = outbound;
  for (const WholeNumberMember& number : kWholeNumberMembers) {
    const auto found = result.find(number.key);
    // Null stays null and is not turned into zero.
    if (found == result.end() || found->is_null()) continue;
    const std::optional<std::int64_t> value = asWholeNumber(*found);
    // For server_port, "443" passes and is stored as 443, while 70000 is a whole number but above
    // 65535 and is refused.
    if (!value || *value < number.minimum || *value > number.maximum) {
      return {std::nullopt, QStringLiteral("its %1 %2 is not a number the core can take")
                                .arg(quoted(number.key), QString::fromStdString(found->dump()))};
    }
    *found = *value;
  }
  return {std::move(result), {}};
}

}  // namespace nimbo
