/*
 * Contributes no system roots, so callers add nothing from here.
 */
#include "network/system_roots.h"

namespace nimbo {

QList<QSslCertificate> systemRootsToKeep() { return {}; }

}  // namespace nimbo
