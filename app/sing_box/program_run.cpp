/*
 * Runs a child program within one time limit, without blocking the event loop, and gathers its
 * capped output and its outcome. runProgram() sets up the process, startProcess() waits for it to
 * leave the starting state, and what remains of the limit goes to the wait for its end. The
 * returns of runProgram() all pass through discardProcess(), which kills a child that still runs.
 */
#include "sing_box/program_run.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <algorithm>
#include <utility>

namespace nimbo {

// Keeps the first cap bytes and drops the rest: with a cap of 10 and 8 bytes held, a block of 5
// adds 2.
void appendCapped(QByteArray& buffer, const QByteArray& data, qsizetype cap) {
  const qsizetype room = cap - buffer.size();
  if (room > 0) buffer.append(data.constData(), std::min(room, data.size()));
}

void discardProcess(std::unique_ptr<QProcess> process) {
  if (!process) return;
  // Cuts the handlers that write into runProgram()'s result, which is gone by the time a killed
  // child's last output may arrive.
  QObject::disconnect(process.get(), nullptr, nullptr, nullptr);
  if (process->state() == QProcess::NotRunning) return;
  // Deleting a running QProcess would wait for it on this thread; a child that ignores even
  // SIGKILL (stuck in the kernel) must not freeze the client.
  process->kill();
  // From here the object owns itself; the connection below, made after the disconnect above,
  // deletes it once the child has ended.
  QProcess* orphan = process.release();
  QObject::connect(orphan, &QProcess::finished, orphan, &QObject::deleteLater);
}

namespace {

// Passes on QProcess::stateChanged without its arguments. Awaiting that signal itself would hand
// its private tag argument through a queued call, which Qt delivers as a null reference.
class StateRelay : public QObject {
  Q_OBJECT
 Q_SIGNALS:
  void changed();
};

}  // namespace

QCoro::Task<bool> startProcess(QProcess* process, std::chrono::milliseconds limit) {
  QPointer<QProcess> guarded = process;
  StateRelay relay;
  QObject::connect(process, &QProcess::stateChanged, &relay, &StateRelay::changed);
  // Deleting the process also wakes the wait, and guarded is null by then, which ends the loop.
  QObject::connect(process, &QObject::destroyed, &relay, &StateRelay::changed);
  process->start(QIODevice::ReadOnly);
  QElapsedTimer clock;
  clock.start();
  // QProcess reports a failed exec asynchronously; the state leaves Starting either way.
  while (guarded && guarded->state() == QProcess::Starting) {
    // Worked out anew in each round, so repeated wake-ups share one limit: of 3000 ms, a wake-up
    // after 1000 leaves 2000.
    const auto left = limit.count() - clock.elapsed();
    if (left <= 0) break;
    co_await qCoro(&relay, &StateRelay::changed, std::chrono::milliseconds(left));
  }
  co_return guarded && guarded->state() == QProcess::Running;
}

QCoro::Task<ProgramRun> runProgram(QString program, QStringList arguments,
                                   ProgramRunOptions options) {
  ProgramRun run;
  auto process = std::make_unique<QProcess>();
  if (options.launcher.isEmpty()) {
    process->setProgram(program);
    process->setArguments(arguments);
  } else {
    process->setProgram(options.launcher.front());
    // The launcher [a, b] with program p and argument x runs as a b p x.
    process->setArguments(options.launcher.mid(1) + QStringList{program} + arguments);
  }
  if (options.environment) process->setProcessEnvironment(*options.environment);
  process->setStandardInputFile(QProcess::nullDevice());

  QProcess* raw = process.get();
  const qsizetype cap = options.outputCap;
  // Reads all that has arrived even when the cap is reached, so the surplus does not pile up
  // inside QProcess.
  QObject::connect(raw, &QProcess::readyReadStandardOutput, raw, [&run, raw, cap] {
    appendCapped(run.standardOutput, raw->readAllStandardOutput(), cap);
  });
  QObject::connect(raw, &QProcess::readyReadStandardError, raw, [&run, raw, cap] {
    appendCapped(run.standardError, raw->readAllStandardError(), cap);
  });

  QElapsedTimer clock;
  clock.start();
  const bool started = co_await startProcess(raw, options.limit);
  if (!started) {
    if (raw->state() == QProcess::NotRunning) {
      run.outcome = ProgramRun::Outcome::failedToStart;
      run.errorText = raw->errorString();
    } else {
      run.outcome = ProgramRun::Outcome::timedOut;
    }
    discardProcess(std::move(process));
    co_return run;
  }

  if (raw->state() != QProcess::NotRunning) {
    // The start has used part of the limit: 1200 of 5000 ms leaves 3800. The floor of 1 matters
    // because a negative time would mean waiting without end.
    const auto left =
        std::max<std::chrono::milliseconds::rep>(1, options.limit.count() - clock.elapsed());
    co_await qCoro(raw).waitForFinished(std::chrono::milliseconds(left));
  }
  if (raw->state() != QProcess::NotRunning) {
    run.outcome = ProgramRun::Outcome::timedOut;
    discardProcess(std::move(process));
    co_return run;
  }

  appendCapped(run.standardOutput, raw->readAllStandardOutput(), cap);
  appendCapped(run.standardError, raw->readAllStandardError(), cap);
  run.outcome = ProgramRun::Outcome::finished;
  // A crashed child has no meaningful exit code, so it is reported as -1.
  run.exitCode = raw->exitStatus() == QProcess::NormalExit ? raw->exitCode() : -1;
  discardProcess(std::move(process));
  co_return run;
}

}  // namespace nimbo

#include "program_run.moc"
