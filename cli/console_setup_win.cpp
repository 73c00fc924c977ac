#include <windows.h>

#include "cli/console_setup.h"

namespace nimbo::cli {

// The console shows bytes in its own code page; the program writes UTF-8.
void prepareConsole() {
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
}

}  // namespace nimbo::cli
