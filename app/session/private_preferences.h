// The preferences file holds the e-mail, the device ids and the protected tokens: only its owner
// may read it.
#pragma once

#include <QString>

namespace nimbo {

// Creates the file (and its folder) readable and writable by its owner only when it is missing,
// and takes every other user's access away from an existing one. Writes through QSettings keep
// the mode of the file they replace. Failures are logged, never raised: the client still works.
void restrictPreferencesFile(const QString& path);

}  // namespace nimbo
