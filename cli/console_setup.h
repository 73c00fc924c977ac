// Makes the process's console print the program's UTF-8 output as text.
#pragma once

namespace nimbo::cli {

void prepareConsole();

}  // namespace nimbo::cli
