// Rewrites the service's core configuration for one connect: the chosen node in the main
// selector, the routing mode's DNS servers, rules and rule sets, the user's own rules, and every
// outbound those rules name. Pure functions: the input is never changed, the same inputs always
// give the same output, and key order is kept (new keys go at the end).
#pragma once

#include <QList>
#include <QString>
#include <optional>

#include "json/json.h"
#include "session/custom_rule.h"
#include "vocabulary/enums.h"

namespace nimbo {

// The service's configuration cut down to what a client configuration needs: outbounds of known
// types, DNS, route rules and https rule sets. Every option that would make the core read, write,
// run or download at a place the service chose, listen beyond loopback, or pick other users'
// traffic is dropped with a warning in the log, and so are the service's inbounds and its
// experimental section; names come out case-folded, as the core reads them. An outbound the core
// could not decode (see readOutboundForCore) is left out with a warning, its numbers written as
// the core reads them, and a removed outbound's name leaves the groups and rules that used it.
Json guardServiceConfig(const Json& config);

// applyRoutingMode over applySelectedNode, on guardServiceConfig of the service's configuration,
// with a selector "proxy" over the nodes added where the configuration has no outbound "proxy".
Json prepareClientConfig(const Json& config, const QString& nodeTag, RoutingMode mode,
                         const QList<CustomRule>& rules);

// Points the selector outbound tagged "proxy" at nodeTag. An empty tag changes nothing; the tag is
// not checked against the selector's members.
Json applySelectedNode(const Json& config, const QString& nodeTag);

// Adds the mode's DNS and route parts and the user's rules. The user's rules come before the
// service's, and the service's before the client's mainland-China rules.
Json applyRoutingMode(const Json& config, RoutingMode mode, const QList<CustomRule>& rules);

// A copy of the outbound list that has a "direct" outbound and, when needsBlock is set, a "block"
// one. Only tags are looked at.
Json ensureRequiredOutbounds(const Json& outbounds, bool needsBlock);

// One route rule per enabled rule with a non-blank value, in list order; an address rule whose
// address the core cannot read is left out with a warning.
Json customRulesToRouteRules(const QList<CustomRule>& rules);

// The value as the core expects it: trimmed; domains lower-cased and in their ASCII form
// ("例子.中国" gives "xn--fsqu00a.xn--fiqs8s"); leading dots of a suffix dropped.
QString normalizeRuleValue(const CustomRule& rule);

// None when the text is acceptable for the rule type, otherwise the message the rule editor shows.
std::optional<QString> validateCustomRuleValue(CustomRuleType type,
                                               const std::optional<QString>& text);

}  // namespace nimbo
