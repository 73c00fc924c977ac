// What each connection mode adds to a prepared client configuration before the core runs it, and
// the node tags the core controllers read from it. Pure functions: the input is never changed.
#pragma once

#include <QString>
#include <QStringList>

#include "json/json.h"

namespace nimbo {

inline constexpr char16_t kLocalProxyHost[] = u"127.0.0.1";
inline constexpr int kLocalProxyPort = 7897;

// The node tags of a configuration in order: every outbound with a type other than "selector",
// "urltest" and "direct", and with a tag.
QStringList outboundNodeTags(const Json& config);

// tag when it is one of outboundNodeTags(config), else the first of them, else "direct".
QString selectedOrFirstNode(const Json& config, const QString& tag);

// A copy of route whose rules start with whichever of these are missing, in this order: the
// sniff action, the DNS hijack, a direct rule for the service's domain and a direct rule for the
// first fallback server address. The service's own traffic thus never enters the proxy.
Json ensureModernRouteActions(const Json& route);

// The configuration the local core runs: only the mixed inbound on 127.0.0.1:7897, the direct
// resolver 223.5.5.5 first among the DNS servers, and a route with the common rewrite, a direct
// rule for that resolver and "dns-direct" as the default domain resolver.
Json buildDesktopProcessConfig(const Json& config);

// A copy of a client configuration made for the tunnel service: a TUN inbound first (any other
// "tun" inbound dropped), a direct public resolver as first DNS server, direct rules for that
// resolver and the service's own addresses at the head of the route, and an info log.
Json buildDesktopTunnelConfig(const Json& config);

}  // namespace nimbo
