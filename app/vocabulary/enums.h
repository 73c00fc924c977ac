// The enumerations of the stored settings. Each member has a stored text (value) that goes into
// the preferences and a display label; fromValue<E>() reads a stored text back, case-sensitively,
// and falls back to the first member for unknown text or none. The enumerators are declared in
// display order, so static_cast<int>() gives the index a segmented choice shows.
#pragma once

#include <QString>
#include <optional>
#include <span>

namespace nimbo {

enum class NodeSelectionMode { smart, manual };
enum class RoutingMode { rule, global };
enum class ConnectionMode { localProxy, nativeTunnel };
enum class AppLocale { zh, en };
enum class CustomRuleType { domainSuffix, domain, ipCidr };
enum class CustomRuleAction { proxy, direct, block };

// Plain enumerations without stored texts.
enum class TunnelStatus { disconnected, connecting, connected };
// `register` is a reserved word, hence the trailing underscore.
enum class AuthFormMode { login, register_ };

QString value(NodeSelectionMode mode);
QString value(RoutingMode mode);
QString value(ConnectionMode mode);
QString value(AppLocale locale);
QString value(CustomRuleType type);
QString value(CustomRuleAction action);

QString label(NodeSelectionMode mode);
QString label(RoutingMode mode);
QString label(ConnectionMode mode);
QString label(AppLocale locale);
QString label(CustomRuleType type);
QString label(CustomRuleAction action);

// Every member of E in declaration order.
template <typename E>
std::span<const E> members();

// The first member of E whose value() equals text exactly; the first member otherwise.
template <typename E>
E fromValue(const std::optional<QString>& text);

template <>
std::span<const NodeSelectionMode> members<NodeSelectionMode>();
template <>
std::span<const RoutingMode> members<RoutingMode>();
template <>
std::span<const ConnectionMode> members<ConnectionMode>();
template <>
std::span<const AppLocale> members<AppLocale>();
template <>
std::span<const CustomRuleType> members<CustomRuleType>();
template <>
std::span<const CustomRuleAction> members<CustomRuleAction>();

template <typename E>
E fromValue(const std::optional<QString>& text) {
  const auto all = members<E>();
  if (text) {
    for (const E member : all) {
      if (value(member) == *text) return member;
    }
  }
  return all.front();
}

// The mode itself when it is one of the declared members, local proxy otherwise (none, or a
// number that names no member).
ConnectionMode effectiveConnectionMode(std::optional<ConnectionMode> mode);

}  // namespace nimbo
