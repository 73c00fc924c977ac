// Makes the process's console print the program's UTF-8 output as text, until it ends.
#pragma once

namespace nimbo::cli {

void prepareConsole();

}  // namespace nimbo::cli
