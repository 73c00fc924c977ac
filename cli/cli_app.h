// `nimbo`, the headless front end: one command per run over the same ClientController and the
// same preferences file as the desktop client.
#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include "cli/arguments.h"
#include "cli/console.h"

namespace nimbo::cli {

inline constexpr int kExitSuccess = 0;
// The reason is on standard error.
inline constexpr int kExitFailure = 1;
inline constexpr int kExitUsage = 2;

struct CliPaths {
  QString preferencesPath;
  // Empty: the core program is found as the desktop client finds it.
  QString corePath;
};

// --prefs, else NIMBO_PREFERENCES, else NIMBO_PREFERENCES_PATH (the desktop runner's override),
// else the desktop client's own file. --core, else SING_BOX_PATH, else NIMBO_CORE_PATH.
CliPaths resolvePaths(const Invocation& invocation, const QProcessEnvironment& environment);

// Parses and runs one command line (without the program name) and gives the exit code. Usage
// errors print their reason and the usage text and give kExitUsage.
QCoro::Task<int> runProgram(QStringList arguments, Console& console);

// Runs one parsed command. Never throws: every failure is printed and gives kExitFailure.
QCoro::Task<int> runCommand(Invocation invocation, Console& console);

}  // namespace nimbo::cli
