#include "cli/console_setup.h"

namespace nimbo::cli {

// Terminals here take UTF-8 as it is.
void prepareConsole() {}

}  // namespace nimbo::cli
