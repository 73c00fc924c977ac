// The client's own root certificate bundle, added to the process-wide TLS trust.
#pragma once

#include <QString>

namespace nimbo {

// The resource path of the packaged bundle.
inline constexpr char kTrustedRootsResource[] = ":/assets/ca/cacert.pem";

// Adds the certificates of the packaged bundle (or of `pemPath`, for tests) to the default
// TLS configuration that every HTTPS connection of the process starts from. Never fails: a
// missing or unreadable bundle is logged ("installTrustedRoots failed: ...") and skipped.
// Returns how many certificates were added.
int installTrustedRoots(const QString& pemPath = QString::fromLatin1(kTrustedRootsResource));

}  // namespace nimbo
