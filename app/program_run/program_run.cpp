#include "program_run/program_run.h"

#include <QCoroFuture>
#include <QCoroProcess>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QPointer>
#include <QProcess>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <algorithm>
#include <utility>

namespace nimbo {

void appendCapped(QByteArray& buffer, const QByteArray& data, qsizetype cap) {
  const qsizetype room = cap - buffer.size();
  if (room > 0) buffer.append(data.constData(), std::min(room, data.size()));
}

void discardProcess(std::unique_ptr<QProcess> process) {
  if (!process) return;
  QObject::disconnect(process.get(), nullptr, nullptr, nullptr);
  if (process->state() == QProcess::NotRunning) return;
  // Deleting a running QProcess would wait for it on this thread; a child that ignores even
  // SIGKILL (stuck in the kernel) must not freeze the client.
  process->kill();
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
  QObject::connect(process, &QObject::destroyed, &relay, &StateRelay::changed);
  process->start(QIODevice::ReadOnly);
  QElapsedTimer clock;
  clock.start();
  // QProcess reports a failed exec asynchronously; the state leaves Starting either way.
  while (guarded && guarded->state() == QProcess::Starting) {
    const auto left = limit.count() - clock.elapsed();
    if (left <= 0) break;
    co_await qCoro(&relay, &StateRelay::changed, std::chrono::milliseconds(left));
  }
  co_return guarded && guarded->state() == QProcess::Running;
}

namespace {

// Short runs get threads of their own: the tunnel channel's worker and the global pool may be
// busy for seconds, and a version query or a proxy switch must not queue behind them.
QThreadPool& programThreads() {
  static QThreadPool* pool = [] {
    auto* threads = new QThreadPool;
    threads->setMaxThreadCount(8);
    threads->setExpiryTimeout(30000);
    return threads;
  }();
  return *pool;
}

// The whole run on a worker thread. Starting a child and, above all, reaping it once it has
// ended are system calls that a busy kernel may take a long time over (waitid has been seen to
// take more than a second); on the UI thread that time would be a frozen window.
ProgramRun runToCompletion(const QString& program, const QStringList& arguments,
                           const ProgramRunOptions& options) {
  ProgramRun run;
  // Owned by hand: a child that ignores even SIGKILL (stuck in the kernel) is let go rather
  // than waited for by the QProcess destructor.
  auto process = std::make_unique<QProcess>();
  if (options.launcher.isEmpty()) {
    process->setProgram(program);
    process->setArguments(arguments);
  } else {
    process->setProgram(options.launcher.front());
    process->setArguments(options.launcher.mid(1) + QStringList{program} + arguments);
  }
  if (options.environment) process->setProcessEnvironment(*options.environment);
  process->setStandardInputFile(QProcess::nullDevice());

  const qsizetype cap = options.outputCap;
  const auto drain = [&run, &process, cap] {
    appendCapped(run.standardOutput, process->readAllStandardOutput(), cap);
    appendCapped(run.standardError, process->readAllStandardError(), cap);
  };
  const auto letGo = [&process] {
    process->kill();
    if (!process->waitForFinished(5000)) (void)process.release();
  };

  QElapsedTimer clock;
  clock.start();
  const auto left = [&] { return std::max<qint64>(0, options.limit.count() - clock.elapsed()); };
  process->start(QIODevice::ReadOnly);
  if (!process->waitForStarted(static_cast<int>(std::max<qint64>(1, left())))) {
    if (process->state() == QProcess::NotRunning) {
      run.outcome = ProgramRun::Outcome::failedToStart;
      run.errorText = process->errorString();
    } else {
      run.outcome = ProgramRun::Outcome::timedOut;
      letGo();
    }
    return run;
  }
  // In short slices, so that what the child writes is cut to the cap as it comes.
  while (process->state() != QProcess::NotRunning && left() > 0) {
    process->waitForFinished(static_cast<int>(std::min<qint64>(left(), 50)));
    drain();
  }
  if (process->state() != QProcess::NotRunning) {
    run.outcome = ProgramRun::Outcome::timedOut;
    letGo();
    return run;
  }
  drain();
  run.outcome = ProgramRun::Outcome::finished;
  run.exitCode = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
  return run;
}

}  // namespace

QCoro::Task<ProgramRun> runProgram(QString program, QStringList arguments,
                                   ProgramRunOptions options) {
  QFuture<ProgramRun> pending = QtConcurrent::run(
      &programThreads(),
      [program = std::move(program), arguments = std::move(arguments),
       options = std::move(options)] { return runToCompletion(program, arguments, options); });
  co_return co_await pending;
}

}  // namespace nimbo

#include "program_run.moc"
