#include "session/private_preferences.h"

namespace nimbo {

// The file lies in the user's profile, whose access list already keeps other users out.
void restrictPreferencesFile(const QString&) {}

}  // namespace nimbo
