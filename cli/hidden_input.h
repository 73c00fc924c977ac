// Reading a secret typed at the terminal without showing it. Other users of the machine can read
// a process's arguments, so a password never travels on the command line; it comes from standard
// input (--password-stdin) or from this prompt.
#pragma once

#include <QString>
#include <optional>

namespace nimbo::cli {

// Standard input is an interactive terminal (a console on Windows).
bool standardInputIsTerminal();

// Writes prompt on standard error, reads one line from the terminal with echo turned off and
// puts the terminal back as it was, also when the process is interrupted while waiting. The
// line comes without its line break; none at the end of input.
std::optional<QString> readHiddenLine(const QString& prompt);

}  // namespace nimbo::cli
