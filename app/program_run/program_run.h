// Runs an outside program to completion without a shell: bounded in time and in the output it
// keeps, and on a worker thread from start to reaping, so the UI thread never waits for the
// system. Used for the short runs (the core's check and version query, the system proxy
// commands).
#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>

class QProcess;

namespace nimbo {

struct ProgramRunOptions {
  std::chrono::milliseconds limit{4000};
  // Prepended to the command line: launcher[0] becomes the program that is started, followed by
  // the rest of launcher, the program and its arguments (for example a Windows program under Wine).
  QStringList launcher;
  // The environment of the child; the client's own when absent.
  std::optional<QProcessEnvironment> environment;
  // Bytes kept of each output stream; the rest is read and dropped so the child never blocks.
  qsizetype outputCap = qsizetype{1} << 20;
};

struct ProgramRun {
  enum class Outcome { finished, failedToStart, timedOut };
  Outcome outcome = Outcome::failedToStart;
  // The exit code of a normal exit; -1 when the program crashed or did not finish.
  int exitCode = -1;
  QByteArray standardOutput;
  QByteArray standardError;
  // For failedToStart: the operating system's text.
  QString errorText;
};

QCoro::Task<ProgramRun> runProgram(QString program, QStringList arguments,
                                   ProgramRunOptions options);

// Starts process and waits until it runs or has failed to start, at most limit. True when it
// runs; a program that cannot be started is reported as soon as the system says so.
QCoro::Task<bool> startProcess(QProcess* process, std::chrono::milliseconds limit);

// Appends data to buffer while it holds fewer than cap bytes; never grows it beyond cap.
void appendCapped(QByteArray& buffer, const QByteArray& data, qsizetype cap);

// Lets go of a process without blocking: a running one is killed and deleted once it has exited.
// Every connection to its signals is dropped first.
void discardProcess(std::unique_ptr<QProcess> process);

}  // namespace nimbo
