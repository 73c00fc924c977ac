/*
 * Runs a command through runProgram() and folds its three outcomes into one result of a success
 * flag and two texts. The process error classes serve only as a source of wording here: they are
 * built for their what() and not thrown.
 */
#include "program_run/command_runner.h"

#include <utility>

#include "program_run/process_errors.h"
#include "program_run/program_run.h"

namespace nimbo {

// Blank text is skipped: error output " \n" with output "denied\n" gives "denied".
QString NetworkSetupResult::message() const {
  if (QString error = standardError.trimmed(); !error.isEmpty()) return error;
  if (QString output = standardOutput.trimmed(); !output.isEmpty()) return output;
  return QStringLiteral("networksetup exited with an error");
}

ProcessCommandRunner::ProcessCommandRunner() : ProcessCommandRunner(Options{}) {}

ProcessCommandRunner::ProcessCommandRunner(Options options) : options_(std::move(options)) {}

QCoro::Task<NetworkSetupResult> ProcessCommandRunner::run(QString program, QStringList arguments) {
  ProgramRunOptions runOptions;
  runOptions.limit = options_.limit;
  runOptions.launcher = options_.launcher;
  runOptions.environment = options_.environment;
  // What these commands print is a few lines; a broken one must not fill the memory.
  runOptions.outputCap = qsizetype{64} * 1024;
  const ProgramRun run = co_await runProgram(program, std::move(arguments), runOptions);

  NetworkSetupResult result;
  switch (run.outcome) {
    case ProgramRun::Outcome::failedToStart:
      result.standardError = QString::fromUtf8(ProcessRunError(program, run.errorText).what());
      break;
    // Output read before the limit struck is dropped; with the default limit the text ends in
    // "within 4000 ms".
    case ProgramRun::Outcome::timedOut:
      result.standardError = QString::fromUtf8(
          ProcessTimeout(program, static_cast<int>(options_.limit.count())).what());
      break;
    // A crashed program lands here too, with exit code -1, so ok is false while its output is
    // kept.
    case ProgramRun::Outcome::finished:
      // Console programs print in the system's code page on Windows and UTF-8 on Linux.
      result.ok = run.exitCode == 0;
      result.standardOutput = QString::fromLocal8Bit(run.standardOutput);
      result.standardError = QString::fromLocal8Bit(run.standardError);
      break;
  }
  co_return result;
}

}  // namespace nimbo
