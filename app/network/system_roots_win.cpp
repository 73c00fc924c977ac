/*
 * Asks Qt for the system's certificates afresh on each call.
 */
#include <QSslConfiguration>

#include "network/system_roots.h"

namespace nimbo {

QList<QSslCertificate> systemRootsToKeep() { return QSslConfiguration::systemCaCertificates(); }

}  // namespace nimbo
