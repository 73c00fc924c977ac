// Local proxy mode: the client runs the core itself as a child process with one mixed (HTTP and
// SOCKS) inbound on 127.0.0.1:7897, checks its configuration first, watches its first 900 ms
// and then points the system proxy at the local port.
#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "core/core_log_buffer.h"
#include "core/sing_box_controller.h"
#include "core/sing_box_core_exception.h"
#include "system_proxy/desktop_system_proxy.h"
#include "system_proxy/system_proxy_snapshot_store.h"

class QProcess;

namespace nimbo {

class ProcessSingBoxController : public SingBoxController {
  Q_OBJECT

 public:
  struct Options {
    // The core program to run; found by resolveSingBoxBinary() when empty.
    QString corePath;
    // Where the running core is recorded, so that a later client can end it when this one is
    // killed; nothing is recorded without it.
    std::optional<SystemProxySnapshotStore> coreRecord;
  };

  explicit ProcessSingBoxController(std::unique_ptr<DesktopSystemProxy> systemProxy);
  ProcessSingBoxController(std::unique_ptr<DesktopSystemProxy> systemProxy, Options options);
  // Kills a core that still runs and removes its folder. The system proxy cannot be put back
  // without waiting; the saved snapshot takes care of it at the next start of the client.
  ~ProcessSingBoxController() override;

  QCoro::Task<SingBoxStartResult> start(Json config, QString nodeTag) override;
  QCoro::Task<> stop() override;
  QCoro::Task<SingBoxDiagnostics> diagnose() override;
  QString recentLogs() const override;
  // connected while a process is held, whether or not it still runs.
  QCoro::Task<std::optional<NativeTunnelState>> probeNativeStatus() override;

  DesktopSystemProxy& systemProxy() const { return *systemProxy_; }
  // The folder of the running core's configuration; none while nothing runs.
  const std::optional<QString>& configDirectory() const { return tempDir_; }
  // The running core's process id; 0 while none is held.
  qint64 processId() const;

 private:
  QCoro::Task<QString> coreProgram() const;
  // The failure of a start whose core has ended: its log, or its exit code when it wrote none.
  SingBoxCoreException endedWhileStarting(QProcess* process);
  QCoro::Task<SingBoxStartResult> startChecked(Json config, QString nodeTag, QString binary,
                                               QString directory);
  void watchOutput(QProcess* process);
  void drainOutput(QProcess* process);
  void onProcessFinished(QProcess* process);
  QCoro::Task<> forgetRecordedCore();

  // Shared with a restore that a dying core started, so it can finish even after the controller
  // is gone.
  std::shared_ptr<DesktopSystemProxy> systemProxy_;
  Options options_;
  std::unique_ptr<QProcess> process_;
  std::optional<QString> tempDir_;
  CoreLogBuffer logBuffer_;
  // Set once a start has switched the system proxy; a core that dies afterwards puts it back.
  bool proxyInUse_ = false;
  // The id of the core recorded in the preferences file; 0 when none is.
  qint64 recordedPid_ = 0;
};

// The platform folder and the file name of the core program in the package.
QString currentTargetDirectory();
QString coreProgramName();

// Where a packaged core program may lie, in order: absolute places below the folder of the
// running program (programDir), never the current directory or the program search path, which
// another user may have planted a program in.
QStringList bundledBinaryCandidates(const QString& programDir);
QStringList bundledBinaryCandidates();

// Why the file at path may not be run as the core, or none: it must be a regular executable
// file that belongs to this user or to root and that nobody else may change (nor its folder).
std::optional<QString> coreCandidateProblem(const QString& path);

// The build's fixed core path when it has one, else the first candidate without a problem, else
// the first candidate that exists (its problem is reported when it is used), else the first
// candidate.
QCoro::Task<QString> resolveSingBoxBinary();
QCoro::Task<QString> resolveSingBoxBinary(QString fixedPath, QString programDir);

// The oldest core version whose configuration format the client writes.
inline constexpr int kOldestCoreMajor = 1;
inline constexpr int kOldestCoreMinor = 12;

// Makes sure binary is a core the client can use before anything is written or started: it
// exists, may be run (coreCandidateProblem), answers "version" as the core does, and is 1.12 or
// newer. Raises SingBoxCoreException "sing_box_binary_not_found" for a missing program and
// "sing_box_binary_unusable" for the rest, with a detail that names the path and what was found.
// A program that passed is remembered (by path, size and modification time) and not asked again.
QCoro::Task<> verifyCoreProgram(QString binary);

// Runs "check -c configPath": none when the configuration is valid, else the core's complaint
// without terminal colours. A program that cannot be run raises ProcessRunError; one that runs
// past 8 s raises ProcessTimeout.
QCoro::Task<std::optional<QString>> checkConfig(QString binary, QString configPath);

// The first line of "version". Raises ProcessRunError when the program cannot be run or fails,
// ProcessTimeout after 5 s.
QCoro::Task<QString> readSingBoxVersion(QString binary);

// text without terminal colour and control sequences, trimmed.
QString stripAnsi(const QString& text);

}  // namespace nimbo
