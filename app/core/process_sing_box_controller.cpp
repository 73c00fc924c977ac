/*
 * Runs the sing-box core as a child process and points the system proxy at its local port. start
 * first stops an earlier run, then finds and verifies the program, writes the configuration to a
 * fresh folder and lets the core check it; startChecked launches the process, records it, watches
 * it briefly and switches the proxy on. A stop can come in during an await, so startChecked
 * compares its process with process_ before it goes on. stop undoes the work in a fixed order:
 * proxy, record, process, folder. proxyInUse_ separates an unexpected exit from one during start
 * or stop.
 */
#include "core/process_sing_box_controller.h"

#include <QCoreApplication>
#include <QCoroProcess>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <utility>

#include "core/core_child.h"
#include "core/core_lifetime.h"
#include "core/leftover_core.h"
#include "core/sing_box_core_exception.h"
#include "nimbo/build_settings.h"
#include "program_run/process_errors.h"
#include "program_run/program_run.h"
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

Q_LOGGING_CATEGORY(lcCore, "nimbo.core")

constexpr auto kCheckLimit = 8s;
// A core that keeps running uses up this whole time, so every successful start takes at least 900
// ms. A shorter watch would miss slower failures.
constexpr auto kStartWatch = 900ms;
constexpr auto kExitWait = 2s;
constexpr auto kVersionLimit = 5s;
// What the check and the version query print is a few lines; a broken core may print more.
constexpr qsizetype kShortRunOutputCap = qsizetype{64} * 1024;

QString decode(const QByteArray& bytes) { return QString::fromUtf8(bytes); }

// The name prefix and the place directly in the temporary folder must match what
// removeLeftoverFolder accepts; otherwise a folder left by a crashed client would stay behind.
QString createConfigDirectory() {
  // A fresh folder with a random name that only this user can enter (QTemporaryDir creates it
  // 0700), so nobody else can read or swap the configuration between check and run.
  QTemporaryDir directory(QDir::tempPath() + u"/nimbo_client_sing_box_XXXXXX"_s);
  if (!directory.isValid()) {
    throw FileError(u"Cannot create a temporary folder: "_s + directory.errorString());
  }
  // Otherwise the folder would be deleted with the local object on return. From here on whoever
  // receives the path has to remove it.
  directory.setAutoRemove(false);
  return directory.path();
}

// A short write or a failed flush counts as a failure. QFile buffers its data, so a full disk may
// show only at the flush, and without that test the core could be given a truncated configuration.
void writeConfigFile(const QString& path, const Json& config) {
  const std::string text = config.dump(2, ' ', false, Json::error_handler_t::replace);
  QFile file(path);
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
      file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.flush()) {
    throw FileError(u"Cannot write "_s + path + u": "_s + file.errorString());
  }
}

// A folder that is already gone counts as removed. This variant throws and is used by stop; the
// quiet one serves the destructor and the places where another error is already being reported,
// which a second exception would replace.
void removeDirectory(const QString& path) {
  if (!QFileInfo::exists(path)) return;
  if (!QDir(path).removeRecursively()) throw FileError(u"Cannot remove "_s + path);
}

void removeDirectoryQuietly(const QString& path) {
  if (!QDir(path).removeRecursively()) qCWarning(lcCore) << "Cannot remove" << path;
}

// Started without waiting; the frame keeps the system proxy alive until the restore is done.
QCoro::Task<> restoreDetached(std::shared_ptr<DesktopSystemProxy> systemProxy) {
  co_await systemProxy->restore();
}

}  // namespace

// ---- the core program ----

QStringList bundledBinaryCandidates(const QString& programDir) {
  const QString relative =
      u"vendor/sing-box/"_s + currentTargetDirectory() + u'/' + coreProgramName();
  const QString folder = QDir::cleanPath(QDir(programDir).absolutePath());
  return {
      folder + u'/' + relative,
      QDir::cleanPath(folder + u"/../Resources/"_s + relative),
      // The packaged data folder of an installed client (/usr/bin → /usr/share/nimbo-client).
      QDir::cleanPath(folder + u"/../share/nimbo-client/"_s + relative),
  };
}

QStringList bundledBinaryCandidates() {
  return bundledBinaryCandidates(QCoreApplication::applicationDirPath());
}

QCoro::Task<QString> resolveSingBoxBinary(QString fixedPath, QString programDir) {
  // A fixed path wins without any test here; verifyCoreProgram judges it later. A blank one falls
  // through to the search.
  if (const QString fixed = fixedPath.trimmed(); !fixed.isEmpty()) co_return fixed;
  const QStringList candidates = bundledBinaryCandidates(programDir);
  for (const QString& candidate : candidates) {
    if (!coreCandidateProblem(candidate)) co_return candidate;
  }
  // No candidate is usable. One that at least exists is preferred, so that verifyCoreProgram can
  // name its actual problem instead of reporting a missing file.
  for (const QString& candidate : candidates) {
    if (QFileInfo::exists(candidate)) co_return candidate;
  }
  // Nothing exists at all: the first path is returned so that the later error shows where the core
  // is expected.
  co_return candidates.first();
}

QCoro::Task<QString> resolveSingBoxBinary() {
  const QString fixed = QString::fromUtf8(build::kSingBoxPath.data(),
                                          static_cast<qsizetype>(build::kSingBoxPath.size()));
  const QString programDir = QCoreApplication::applicationDirPath();
  co_return co_await resolveSingBoxBinary(fixed, programDir);
}

// Removes terminal control sequences, an escape character with "[", parameters and a final letter
// or sign, so that coloured output reads as plain text: ESC[31mFATAL followed by ESC[0m becomes
// FATAL. Surrounding white space goes too.
QString stripAnsi(const QString& text) {
  static const QRegularExpression pattern(u"\x1B\\[[0-?]*[ -/]*[@-~]"_s);
  QString stripped = text;
  stripped.remove(pattern);
  return stripped.trimmed();
}

// No value means that the core accepted the configuration; otherwise the text is its complaint. A
// program that cannot start or does not finish in time is an exception, since neither says
// anything about the configuration.
QCoro::Task<std::optional<QString>> checkConfig(QString binary, QString configPath) {
  ProgramRunOptions options;
  options.limit = kCheckLimit;
  options.outputCap = kShortRunOutputCap;
  QStringList arguments{u"check"_s, u"-c"_s, configPath};
  const ProgramRun run = co_await runProgram(binary, std::move(arguments), options);
  // A core program that is missing or cannot be run shows here first; reported as such, the
  // user reads where the core is looked for instead of a connection failure with proxy advice.
  if (run.outcome == ProgramRun::Outcome::failedToStart)
    throw SingBoxCoreException(u"sing_box_binary_not_found"_s, run.errorText);
  if (run.outcome == ProgramRun::Outcome::timedOut) {
    throw ProcessTimeout(binary, static_cast<int>(std::chrono::milliseconds(kCheckLimit).count()));
  }
  if (run.exitCode == 0) co_return std::nullopt;
  // Standard error is preferred, then standard output, then a fixed text, so that a silent failure
  // is still reported as one.
  QString complaint = decode(run.standardError).trimmed();
  if (complaint.isEmpty()) complaint = decode(run.standardOutput).trimmed();
  if (complaint.isEmpty()) complaint = u"sing-box check failed"_s;
  co_return stripAnsi(complaint);
}

// Returns the first line that is not blank, as printed and without judging it; whether the program
// is sing-box and new enough is decided in verifyCoreProgram.
QCoro::Task<QString> readSingBoxVersion(QString binary) {
  ProgramRunOptions options;
  options.limit = kVersionLimit;
  options.outputCap = kShortRunOutputCap;
  QStringList arguments{u"version"_s};
  const ProgramRun run = co_await runProgram(binary, std::move(arguments), options);
  if (run.outcome == ProgramRun::Outcome::failedToStart)
    throw ProcessRunError(binary, run.errorText);
  if (run.outcome == ProgramRun::Outcome::timedOut) {
    throw ProcessTimeout(binary,
                         static_cast<int>(std::chrono::milliseconds(kVersionLimit).count()));
  }
  if (run.exitCode != 0) {
    const QString error = decode(run.standardError);
    throw ProcessRunError(binary, error.isEmpty() ? u"sing-box version failed"_s : error);
  }
  for (const QString& line : decode(run.standardOutput).trimmed().split(u'\n')) {
    if (!line.trimmed().isEmpty()) co_return line.trimmed();
  }
  co_return u"sing-box version unknown"_s;
}

namespace {

// Path, size and modification time of the program that last passed verifyCoreProgram. The initial
// size of -1 matches no file, so the first check always runs the program.
struct VerifiedCore {
  QString path;
  qint64 size = -1;
  QDateTime modified;
};

// Only touched on the UI thread.
VerifiedCore& lastVerifiedCore() {
  static VerifiedCore verified;
  return verified;
}

[[noreturn]] void unusableCore(const QString& detail) {
  throw SingBoxCoreException(u"sing_box_binary_unusable"_s, detail);
}

}  // namespace

// Throws unless the program exists, has no known problem and answers "version" as a new enough
// sing-box. The file tests run on every call; the version query is skipped for a program that
// already passed.
QCoro::Task<> verifyCoreProgram(QString binary) {
  const QFileInfo info(binary);
  if (!info.exists()) {
    throw SingBoxCoreException(u"sing_box_binary_not_found"_s, binary + u": no such file"_s);
  }
  if (const std::optional<QString> problem = coreCandidateProblem(binary)) unusableCore(*problem);
  // The reference stays valid across the await below because the entry is static.
  VerifiedCore& verified = lastVerifiedCore();
  // A change in any of the three values, as after an update in place, leads to a new version
  // query.
  if (verified.path == info.absoluteFilePath() && verified.size == info.size() &&
      verified.modified == info.lastModified()) {
    co_return;
  }

  ProgramRunOptions options;
  options.limit = kVersionLimit;
  options.outputCap = kShortRunOutputCap;
  QStringList arguments{u"version"_s};
  const ProgramRun run = co_await runProgram(binary, std::move(arguments), options);
  if (run.outcome == ProgramRun::Outcome::failedToStart) {
    throw SingBoxCoreException(u"sing_box_binary_not_found"_s, binary + u": "_s + run.errorText);
  }
  if (run.outcome == ProgramRun::Outcome::timedOut) {
    unusableCore(binary + u" did not answer \"version\" within 5 s: it is not sing-box"_s);
  }
  const QString output = stripAnsi(decode(run.standardOutput));
  const QString firstLine = output.section(u'\n', 0, 0).trimmed();
  // Anchored at the start, so a program that merely mentions sing-box does not pass. "sing-box
  // version 1.12.3" gives 1, 12 and 3; the third number must be there but is not compared.
  static const QRegularExpression versionLine(u"^sing-box version (\\d+)\\.(\\d+)\\.(\\d+)"_s);
  const QRegularExpressionMatch match = versionLine.match(firstLine);
  if (run.exitCode != 0 || !match.hasMatch()) {
    // At most 120 characters are quoted, so a foreign program's long output does not flood the
    // message.
    const QString shown = firstLine.isEmpty() ? u"nothing"_s : u"\""_s + firstLine.left(120) + u'"';
    unusableCore(binary + u" is not sing-box: \"version\" printed "_s + shown);
  }
  const int major = match.captured(1).toInt();
  const int minor = match.captured(2).toInt();
  // Compared as numbers, major first. If the oldest version were 1.10, then 1.9 would be refused
  // (same major, 9 < 10) and 2.0 accepted, because its minor no longer matters.
  if (major < kOldestCoreMajor || (major == kOldestCoreMajor && minor < kOldestCoreMinor)) {
    // The 17 skipped characters are "sing-box version " with its trailing space; "sing-box version
    // 1.8.0" leaves 1.8.0.
    unusableCore(binary + u" is sing-box "_s + firstLine.mid(17) + u"; the client needs "_s +
                 QString::number(kOldestCoreMajor) + u'.' + QString::number(kOldestCoreMinor) +
                 u" or later"_s);
  }
  // Stored only after every test has passed, so a program that failed is queried again next time.
  verified = VerifiedCore{info.absoluteFilePath(), info.size(), info.lastModified()};
}

// ---- the controller ----

ProcessSingBoxController::ProcessSingBoxController(std::unique_ptr<DesktopSystemProxy> systemProxy)
    : ProcessSingBoxController(std::move(systemProxy), Options{}) {}

// The proxy is kept as a shared pointer because restoreDetached needs its own hold on it while a
// restore is under way.
ProcessSingBoxController::ProcessSingBoxController(std::unique_ptr<DesktopSystemProxy> systemProxy,
                                                   Options options)
    : systemProxy_(std::move(systemProxy)), options_(std::move(options)) {}

ProcessSingBoxController::~ProcessSingBoxController() {
  // Cleared first: if the process ends while it is being discarded, onProcessFinished must not
  // start a restore or emit coreEnded from a controller under destruction.
  proxyInUse_ = false;
  // No waiting in a destructor: the record is dropped on this thread.
  const qint64 pid = std::exchange(recordedPid_, 0);
  if (options_.coreRecord && pid > 0) forgetCoreNow(*options_.coreRecord, pid);
  discardProcess(std::move(process_));
  if (const auto dir = std::exchange(tempDir_, std::nullopt)) removeDirectoryQuietly(*dir);
}

qint64 ProcessSingBoxController::processId() const { return process_ ? process_->processId() : 0; }

// The id is taken before the await, so a second call in the meantime finds 0 and does nothing. It
// is also 0 when no record was made.
QCoro::Task<> ProcessSingBoxController::forgetRecordedCore() {
  const qint64 pid = std::exchange(recordedPid_, 0);
  if (options_.coreRecord && pid > 0) co_await forgetCore(*options_.coreRecord, pid);
}

QCoro::Task<QString> ProcessSingBoxController::coreProgram() const {
  if (!options_.corePath.isEmpty()) co_return options_.corePath;
  co_return co_await resolveSingBoxBinary();
}

QString ProcessSingBoxController::recentLogs() const {
  const QString text = logBuffer_.text().trimmed();
  return text.isEmpty() ? chinese::noCoreLog() : text;
}

QCoro::Task<std::optional<NativeTunnelState>> ProcessSingBoxController::probeNativeStatus() {
  // A held process that has ended is no connection: the page must not show one.
  const bool running = process_ && process_->state() != QProcess::NotRunning;
  co_return running ? NativeTunnelState::connected : NativeTunnelState::disconnected;
}

// Turns failures into a result instead of throwing. The specific exceptions are caught first
// because they carry a detail or message of their own; the last handler has only what() to show.
QCoro::Task<SingBoxDiagnostics> ProcessSingBoxController::diagnose() {
  try {
    const QString binary = co_await coreProgram();
    co_await verifyCoreProgram(binary);
    // verifyCoreProgram may be satisfied by its remembered entry; this call really runs the
    // program, so a diagnosis does not rest on an earlier success alone.
    co_await readSingBoxVersion(binary);
    co_return SingBoxDiagnostics{true, std::nullopt};
  } catch (const SingBoxCoreException& error) {
    co_return SingBoxDiagnostics{false, error.detail().value_or(error.code())};
  } catch (const ProcessRunError& error) {
    co_return SingBoxDiagnostics{false, error.message()};
  } catch (const std::exception& error) {
    co_return SingBoxDiagnostics{false, QString::fromUtf8(error.what())};
  }
}

// The lambdas hold a bare pointer, which is valid because a connection ends with its sender. The
// pointer is passed on so that onProcessFinished can tell the held process from one that was
// already given up.
void ProcessSingBoxController::watchOutput(QProcess* process) {
  connect(process, &QProcess::readyReadStandardOutput, this, [this, process] {
    logBuffer_.feed(CoreLogBuffer::Stream::output, process->readAllStandardOutput());
  });
  connect(process, &QProcess::readyReadStandardError, this, [this, process] {
    logBuffer_.feed(CoreLogBuffer::Stream::error, process->readAllStandardError());
  });
  connect(process, &QProcess::finished, this, [this, process] { onProcessFinished(process); });
}

// Takes the bytes still waiting in both pipes before finishing the two streams. It can run more
// than once for a process, on its exit and again in endedWhileStarting or stop; the later reads
// return nothing.
void ProcessSingBoxController::drainOutput(QProcess* process) {
  logBuffer_.feed(CoreLogBuffer::Stream::output, process->readAllStandardOutput());
  logBuffer_.feed(CoreLogBuffer::Stream::error, process->readAllStandardError());
  logBuffer_.finish(CoreLogBuffer::Stream::output);
  logBuffer_.finish(CoreLogBuffer::Stream::error);
}

void ProcessSingBoxController::onProcessFinished(QProcess* process) {
  drainOutput(process);
  // While a start is under way proxyInUse_ is still false and startChecked deals with the exit
  // itself. In stop the flag is false again, so a kill is not taken for a crash.
  if (process != process_.get() || !proxyInUse_) return;
  // The system proxy must not keep pointing at a port nobody serves. The process stays held
  // until the next stop, as the controller's state says.
  qCWarning(lcCore) << "sing-box exited while running with code" << process->exitCode();
  proxyInUse_ = false;
  restoreDetached(systemProxy_);
  Q_EMIT coreEnded();
}

QCoro::Task<SingBoxStartResult> ProcessSingBoxController::start(Json config, QString nodeTag) {
  // An earlier core would still hold the local port, and its process and folder have to be
  // released before new ones take their place.
  co_await stop();

  const QString directory = createConfigDirectory();
  const QString configPath = directory + u"/config.json"_s;
  QString binary;
  try {
    binary = co_await coreProgram();
    co_await verifyCoreProgram(binary);
    // Only the written file holds the process configuration; config itself stays as given, and
    // startChecked reads the node tags from it.
    writeConfigFile(configPath, buildDesktopProcessConfig(config));
    const std::optional<QString> complaint = co_await checkConfig(binary, configPath);
    if (complaint) throw SingBoxCoreException(u"sing_box_config_invalid"_s, *complaint);
  } catch (...) {
    // tempDir_ is not set yet, so neither stop nor the destructor knows this folder.
    removeDirectoryQuietly(directory);
    throw;
  }
  co_return co_await startChecked(std::move(config), std::move(nodeTag), binary, directory);
}

// Builds the exception without throwing it. Callers need it before stop, which gives the process
// away and with it the exit code. The detail is the core's own output or, if it printed nothing, a
// text such as "exit code 1".
SingBoxCoreException ProcessSingBoxController::endedWhileStarting(QProcess* process) {
  drainOutput(process);
  const QString output = logBuffer_.text().trimmed();
  return SingBoxCoreException(
      u"sing_box_start_failed"_s,
      output.isEmpty() ? u"exit code "_s + QString::number(process->exitCode()) : output);
}

QCoro::Task<SingBoxStartResult> ProcessSingBoxController::startChecked(Json config, QString nodeTag,
                                                                       QString binary,
                                                                       QString directory) {
  auto owned = std::make_unique<QProcess>();
  // Becomes null when the process object is deleted, which can happen during any await below once
  // process_ owns it.
  QPointer<QProcess> process = owned.get();
  process->setProgram(binary);
  process->setArguments({u"run"_s, u"-c"_s, directory + u"/config.json"_s});
  process->setStandardInputFile(QProcess::nullDevice());
  // The core must not outlive the client: a core left behind keeps the local port.
  tieCoreToClient(*process);
  // Cleared before the launch, so that a failure detail quotes this run only; the watchers are
  // connected before it too, so early output is not missed.
  logBuffer_.clear();
  watchOutput(process);

  const bool started = co_await startProcess(process.data(), std::chrono::seconds(30));
  if (!started || !process) {
    const QString reason = process ? process->errorString() : u"stopped while starting"_s;
    // The process was never handed to process_, so it and its folder are released here and not
    // through stop.
    discardProcess(std::move(owned));
    removeDirectoryQuietly(directory);
    throw SingBoxCoreException(u"sing_box_binary_not_found"_s, reason);
  }
  // From here on stop and the destructor are in charge of process and folder, and the failure
  // paths below call stop instead of cleaning up themselves.
  process_ = std::move(owned);
  tempDir_ = directory;
  // A failed binding does not fail the start. If a record is kept, endLeftoverCore can still end
  // the core on a later run.
  if (const std::string error = bindToClientLifetime(process->processId()); !error.empty()) {
    qCWarning(lcCore) << "The core may outlive the client:" << QString::fromStdString(error);
  }
  if (options_.coreRecord) {
    // Read before the await, because the process may be gone afterwards and its id is still needed
    // to forget the record.
    const qint64 pid = process->processId();
    const bool recorded = co_await recordStartedCore(*options_.coreRecord, pid, directory);
    if (recorded && process && process == process_.get()) {
      recordedPid_ = pid;
    } else if (recorded) {
      // Stopped while the record was written: the stop found nothing to forget.
      co_await forgetCore(*options_.coreRecord, pid);
    }
  }

  // The core either fails at once (a port in use, a node it cannot set up) or keeps running.
  if (process->state() != QProcess::NotRunning) {
    // Comes back early only if the core exits; running into the time limit is the good case.
    co_await qCoro(process.data()).waitForFinished(std::chrono::milliseconds(kStartWatch));
  }
  // A stop while the start was being watched ends this start.
  if (!process || process != process_.get()) {
    throw SingBoxCoreException(u"sing_box_start_failed"_s, u"stopped while starting"_s);
  }
  if (process->state() == QProcess::NotRunning) {
    // Taken before stop, as the exit code and output are read from the process that stop releases.
    const SingBoxCoreException failure = endedWhileStarting(process);
    co_await stop();
    throw failure;
  }

  const QString host = QString::fromUtf16(kLocalProxyHost);
  // A warning does not fail the start: the core serves its port either way, and the result below
  // then shows the local proxy label together with the warning.
  const std::optional<QString> warning = co_await systemProxy_->enable(host, kLocalProxyPort);
  if (!process || process != process_.get()) {
    // The stop that took the process may have restored the proxy before enable was done, so it is
    // restored once more here.
    co_await systemProxy_->restore();
    throw SingBoxCoreException(u"sing_box_start_failed"_s, u"stopped while starting"_s);
  }
  // No await separates this from the state check below. An exit before this point is caught by
  // that check, a later one by onProcessFinished.
  proxyInUse_ = true;
  if (process->state() == QProcess::NotRunning) {
    // Died while the system proxy was being switched on: nothing serves the port, so this start
    // failed like one that died in the watch. The stop puts the system proxy back.
    const SingBoxCoreException failure = endedWhileStarting(process);
    co_await stop();
    throw failure;
  }

  SingBoxStartResult result;
  // Taken from the configuration as given, with the first node standing in when the tag selects
  // none.
  result.activeNode = selectedOrFirstNode(config, nodeTag);
  result.nodeCount = static_cast<int>(outboundNodeTags(config).size());
  result.modeLabel = warning ? chinese::localProxyMode() : systemProxy_->modeLabel();
  result.warning = warning;
  co_return result;
}

// May be called with nothing running: the proxy is restored and both blocks are skipped. It can
// throw when the folder cannot be removed.
QCoro::Task<> ProcessSingBoxController::stop() {
  proxyInUse_ = false;
  // Comes before the kill, so that the system does not send traffic to a port that has just
  // closed.
  co_await systemProxy_->restore();

  // Moved out before the next await, so a start that is still being watched sees that process_ has
  // changed, and a second stop does not handle the same process again.
  if (std::unique_ptr<QProcess> process = std::move(process_)) {
    co_await forgetRecordedCore();
    if (process->state() != QProcess::NotRunning) {
      process->kill();
      co_await qCoro(process.get()).waitForFinished(std::chrono::milliseconds(kExitWait));
    }
    // A process that is still running after the wait is not drained, as its streams are not at
    // their end.
    if (process->state() == QProcess::NotRunning) drainOutput(process.get());
    // After the drain, so the last output is kept; later signals of this process can no longer
    // reach the log of the next run.
    disconnect(process.get(), nullptr, this, nullptr);
    // After 2 s the client goes on as if it had exited; a process stuck in the kernel is let go.
    discardProcess(std::move(process));
  }

  // Last, because the core was started with the configuration file in this folder. tempDir_ is
  // emptied first, so a failed removal is not tried again by the next stop.
  if (std::optional<QString> directory = std::exchange(tempDir_, std::nullopt)) {
    removeDirectory(*directory);
  }
}

}  // namespace nimbo
