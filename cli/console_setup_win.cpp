#include <windows.h>

#include <cstdlib>

#include "cli/console_setup.h"

namespace nimbo::cli {
namespace {

// The console belongs to the shell that started the program too: its code pages go back to
// what they were when the program ends, or the shell's own output turns to mojibake.
UINT savedOutputPage = 0;
UINT savedInputPage = 0;

void restoreConsole() {
  if (savedOutputPage != 0) SetConsoleOutputCP(savedOutputPage);
  if (savedInputPage != 0) SetConsoleCP(savedInputPage);
}

}  // namespace

// The console shows bytes in its own code page; the program writes UTF-8.
void prepareConsole() {
  // Both are 0 without a console (output to a file or a pipe): nothing to set or restore.
  savedOutputPage = GetConsoleOutputCP();
  savedInputPage = GetConsoleCP();
  if (savedOutputPage == 0 && savedInputPage == 0) return;
  SetConsoleOutputCP(CP_UTF8);
  SetConsoleCP(CP_UTF8);
  std::atexit(restoreConsole);
}

}  // namespace nimbo::cli
