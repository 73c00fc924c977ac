/*
 * Supplies the stored texts, display labels and member lists behind the settings enumerations. The
 * arrays feed members<E>(), which the header's fromValue<E>() walks while comparing each member's
 * value() with the stored text, so writing and reading a setting share the same strings. Labels
 * take no part in that lookup. The first entry of each array is what fromValue() falls back to,
 * and it is also the member the switches return for a stray number, so the two must stay the same.
 */
#include "vocabulary/enums.h"

#include <array>
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

// Each array follows the declaration order in the header, because a segmented choice uses the
// enumerator's number as its index: RoutingMode::global is 1 and stands at index 1. A new
// enumerator has to be added here by hand; left out, its stored text is never matched and reads
// back as the first member.
constexpr std::array kNodeSelectionModes{NodeSelectionMode::smart, NodeSelectionMode::manual};
constexpr std::array kRoutingModes{RoutingMode::rule, RoutingMode::global};
constexpr std::array kConnectionModes{ConnectionMode::localProxy, ConnectionMode::nativeTunnel};
constexpr std::array kAppLocales{AppLocale::zh, AppLocale::en};
constexpr std::array kCustomRuleTypes{CustomRuleType::domainSuffix, CustomRuleType::domain,
                                      CustomRuleType::ipCidr};
constexpr std::array kCustomRuleActions{CustomRuleAction::proxy, CustomRuleAction::direct,
                                        CustomRuleAction::block};

}  // namespace

// The spans point into constexpr arrays with static storage, so callers may keep them for the
// whole run and own nothing. The general template has no body: calling members() for an
// enumeration without a specialization compiles but does not link.
template <>
std::span<const NodeSelectionMode> members<NodeSelectionMode>() {
  return kNodeSelectionModes;
}
template <>
std::span<const RoutingMode> members<RoutingMode>() {
  return kRoutingModes;
}
template <>
std::span<const ConnectionMode> members<ConnectionMode>() {
  return kConnectionModes;
}
template <>
std::span<const AppLocale> members<AppLocale>() {
  return kAppLocales;
}
template <>
std::span<const CustomRuleType> members<CustomRuleType>() {
  return kCustomRuleTypes;
}
template <>
std::span<const CustomRuleAction> members<CustomRuleAction>() {
  return kCustomRuleActions;
}

// Out-of-range numbers (a cast from a stray int) read as the first member in every switch below.

QString value(NodeSelectionMode mode) {
  // There is no default case, so a compiler that checks switches over enumerations can name an
  // enumerator added later and not handled. The first member breaks out to the shared return,
  // which also takes numbers that match no case: static_cast<NodeSelectionMode>(7) gives "smart".
  switch (mode) {
    case NodeSelectionMode::manual:
      return QStringLiteral("manual");
    case NodeSelectionMode::smart:
      break;
  }
  return QStringLiteral("smart");
}

QString label(NodeSelectionMode mode) {
  switch (mode) {
    case NodeSelectionMode::manual:
      return chinese::nodeSelectionManual();
    case NodeSelectionMode::smart:
      break;
  }
  return chinese::nodeSelectionSmart();
}

QString value(RoutingMode mode) {
  switch (mode) {
    case RoutingMode::global:
      return QStringLiteral("global");
    case RoutingMode::rule:
      break;
  }
  return QStringLiteral("rule");
}

QString label(RoutingMode mode) {
  switch (mode) {
    case RoutingMode::global:
      return chinese::routingGlobal();
    case RoutingMode::rule:
      break;
  }
  return chinese::routingRule();
}

QString value(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::nativeTunnel:
      // This text is compared exactly when read back: "nativeTunnel" or "Native_Tunnel" would read
      // as local proxy. Changing it would turn the mode off for preferences that already hold the
      // old text.
      return QStringLiteral("native_tunnel");
    case ConnectionMode::localProxy:
      break;
  }
  return QStringLiteral("local_proxy");
}

QString label(ConnectionMode mode) {
  switch (mode) {
    case ConnectionMode::nativeTunnel:
      return QStringLiteral("TUN");
    case ConnectionMode::localProxy:
      break;
  }
  return chinese::localProxy();
}

QString value(AppLocale locale) {
  switch (locale) {
    case AppLocale::en:
      // The stored text is the full language tag, not the enumerator's name. A bare "en" matches
      // no member, so fromValue() reads it as zh.
      return QStringLiteral("en-US");
    case AppLocale::zh:
      break;
  }
  return QStringLiteral("zh-CN");
}

QString label(AppLocale locale) {
  switch (locale) {
    case AppLocale::en:
      return QStringLiteral("English");
    case AppLocale::zh:
      break;
  }
  return chinese::languageChinese();
}

QString value(CustomRuleType type) {
  switch (type) {
    case CustomRuleType::domain:
      return QStringLiteral("domain");
    case CustomRuleType::ipCidr:
      return QStringLiteral("ip_cidr");
    case CustomRuleType::domainSuffix:
      break;
  }
  return QStringLiteral("domain_suffix");
}

QString label(CustomRuleType type) {
  switch (type) {
    case CustomRuleType::domain:
      return chinese::ruleTypeDomain();
    case CustomRuleType::ipCidr:
      return QStringLiteral("IP/CIDR");
    case CustomRuleType::domainSuffix:
      break;
  }
  return chinese::ruleTypeDomainSuffix();
}

QString value(CustomRuleAction action) {
  switch (action) {
    case CustomRuleAction::direct:
      return QStringLiteral("direct");
    case CustomRuleAction::block:
      return QStringLiteral("block");
    case CustomRuleAction::proxy:
      break;
  }
  return QStringLiteral("proxy");
}

QString label(CustomRuleAction action) {
  switch (action) {
    case CustomRuleAction::direct:
      return chinese::ruleActionDirect();
    case CustomRuleAction::block:
      return chinese::ruleActionBlock();
    case CustomRuleAction::proxy:
      break;
  }
  return chinese::ruleActionProxy();
}

ConnectionMode effectiveConnectionMode(std::optional<ConnectionMode> mode) {
  // An empty optional compares unequal to a plain value, so no has_value() check is needed, and
  // nothing is dereferenced. None and a number such as 5 both fall through to local proxy.
  if (mode == ConnectionMode::nativeTunnel) return ConnectionMode::nativeTunnel;
  return ConnectionMode::localProxy;
}

}  // namespace nimbo
