// How one outbound of the service's configuration is read, shared by the node catalogue and the
// configuration handed to the core, so that every node the user can pick is an outbound the core
// can start and every outbound the core is handed is one it can decode.
#pragma once

#include <QString>
#include <optional>

#include "json/json.h"

namespace nimbo {

// Whether an outbound of this type is a node a user can pick: not a group (selector, urltest),
// not the direct exit, and not the block or DNS outbounds of older configurations.
bool isNodeOutboundType(const QString& type);

// An outbound as the core can decode it. Members the core reads as whole numbers are written as
// the number they hold ("443" and 443.0 both give 443); none, with the reason, when the core
// would refuse the outbound for a value read leniently elsewhere: a type, tag or server that is
// not text, or a number member that holds no number or one out of its range (a port beyond
// 0-65535). A value that is not a map is passed on as it is.
struct OutboundReading {
  std::optional<Json> outbound;
  QString problem;
};
OutboundReading readOutboundForCore(const Json& outbound);

}  // namespace nimbo
