// The system's own trusted roots, where they must be named to stay trusted.
#pragma once

#include <QList>
#include <QSslCertificate>

namespace nimbo {

// Roots to keep beside the packaged bundle. Setting any certificate on the default configuration
// turns off Qt's loading of the system's roots on demand. On Windows, where roots an
// organisation deploys (its proxy's or its intranet's) live only in the certificate store, they
// are read from it here. Elsewhere empty: the bundle is the client's trust there, as before.
QList<QSslCertificate> systemRootsToKeep();

}  // namespace nimbo
