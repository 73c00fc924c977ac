// The outside commands that switch the system proxy (reg.exe, powershell.exe, gsettings,
// kwriteconfig). A command never raises: its exit code and output are data.
#pragma once

#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <optional>

namespace nimbo {

// The outcome of one command.
struct NetworkSetupResult {
  // Exit code 0.
  bool ok = false;
  QString standardOutput;
  QString standardError;

  // The trimmed error output when it is not blank, else the trimmed output, else a fixed text.
  QString message() const;

  bool operator==(const NetworkSetupResult&) const = default;
};

class CommandRunner {
 public:
  virtual ~CommandRunner() = default;
  // Runs program (found by the system's program search) with arguments, without a shell. Any
  // failure, the time limit included, gives ok false, empty output and the failure's text as
  // error output.
  virtual QCoro::Task<NetworkSetupResult> run(QString program, QStringList arguments) = 0;
};

// Runs each command as a child process with a time limit.
class ProcessCommandRunner : public CommandRunner {
 public:
  struct Options {
    std::chrono::milliseconds limit{4000};
    // Prepended to every command line (a Windows program run under Wine, for example).
    QStringList launcher;
    std::optional<QProcessEnvironment> environment;
  };

  ProcessCommandRunner();
  explicit ProcessCommandRunner(Options options);

  QCoro::Task<NetworkSetupResult> run(QString program, QStringList arguments) override;

 private:
  Options options_;
};

}  // namespace nimbo
