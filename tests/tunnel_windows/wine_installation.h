// A Windows installation of the tunnel inside a private Wine prefix, for the Wine suite: the
// programs cross-built with mingw-w64 (scripts/windows-tunnel-suite), one prefix with its own
// persistent wineserver, the installation laid out under Program Files, and the ways the suite
// drives and examines it. Every Wine command runs under a hard time limit.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace nimbo::test {

// The printed answers of nimbo_tunnelctl, compared without regard to the order of their keys.
using Answer = nlohmann::json;

// Printed when the machine lacks Wine or mingw-w64; ctest reports the run as skipped on it. A step
// skipped for a limit of Wine does not print it, so such a skip never hides a failed step.
inline constexpr const char* kToolsMissing = "windows-tools-missing";

// The service's pipe, as the product names it (the prefix keeps it private).
inline const QString kPipe = QStringLiteral(R"(\\.\pipe\NimboClientTunnel)");
// The installation folder inside the prefix: a space in the path, as under Program Files.
inline const QString kInstallFolder = QStringLiteral(R"(C:\Program Files\Nimbo Client)");
// The core program of the installation, where the runner and the service look first.
inline const QString kCorePath =
    kInstallFolder + QStringLiteral(R"(\vendor\sing-box\windows\x64\sing-box.exe)");

struct Finished {
  bool inTime = false;  // false: the limit passed (the program was killed) or it did not start
  int exitCode = -1;
  QByteArray output;
  QByteArray errors;

  bool succeeded() const { return inTime && exitCode == 0; }
  std::string text() const { return output.toStdString(); }
  std::string describe() const;
};

// Runs a program to its end within `limitMs`; past the limit it is killed.
Finished RunLimited(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment, int limitMs);

// A Wine process of the prefix as Linux sees it: its id and its Windows command line split into
// words (the program first).
struct WineProcess {
  qint64 pid = 0;
  QStringList words;
};

class WineInstallation {
 public:
  struct Options {
    // Lay out the tunnel's installation (service, control tool, pipe probe); false: a bare
    // prefix, with nothing built.
    bool installation = true;
    // The Windows core program to lay out as the installation's sing-box.exe; empty: the stand-in
    // core.
    QString core;
    // Files copied into the prefix's system folder (C:\windows\system32) once it is booted.
    QStringList systemFiles;
  };

  // Builds the programs (a no-op when the build is current), creates and boots the prefix and lays
  // out the installation. Check skipReason and failure before using it.
  WineInstallation();
  explicit WineInstallation(const Options& options);
  // Ends the prefix's wineserver with every process of the prefix; the prefix is removed.
  ~WineInstallation();
  WineInstallation(const WineInstallation&) = delete;
  WineInstallation& operator=(const WineInstallation&) = delete;

  // Empty when everything is in place; otherwise why the steps cannot run (begins with
  // kToolsMissing).
  QString skipReason;
  // Set when the machine has what is needed but preparing failed: the steps fail with it.
  QString failure;

  // `wine ARGUMENTS...` in the prefix.
  Finished Wine(const QStringList& arguments, int limitMs = kCommandLimitMs) const;
  // nimbo_tunnel_service.exe ARGUMENT.
  Finished Service(const QString& argument) const;
  // nimbo_tunnelctl.exe METHOD [options]: the printed answer, or nothing when there was none.
  std::optional<Answer> TunnelCtl(const QStringList& arguments, Finished* run = nullptr) const;
  // One request through the pipe, past the runner's client (see pipe_probe_win.cpp); the reply is
  // the output.
  Finished Exchange(const QByteArray& request) const;
  // The pipe's owner and access list as SDDL.
  Finished PipeSecurity() const;

  // A file under C:\nimbo-test, written from here (folders are created); its Windows path.
  QString WriteWindowsFile(const QString& name, const QByteArray& contents) const;

  // The contents of a file under C:\nimbo-test; empty when it cannot be read.
  QByteArray ReadWindowsFile(const QString& name) const;

  // The service's data folder (%ProgramData%\NimboClient) and its files, as seen from here.
  QString DataFolder() const;
  QString CoreLog() const;
  QString ServiceCopy() const;
  // The runner's configuration files that exist: sing-box-config.json in a NimboClient folder of
  // the Wine user's temporary folder.
  QStringList RunnerConfigFiles() const;

  // The live processes of this prefix whose program file is `fileName`.
  std::vector<WineProcess> Processes(const QString& fileName) const;
  std::vector<WineProcess> CoreProcesses() const;
  // Whether no core is left, allowing Wine a moment: a process the service has ended (its handle
  // signalled) may still be visible as a Linux process while Wine tears it down.
  bool NoCoreLeft() const;
  // The service as the service manager runs it: the program without arguments.
  std::vector<WineProcess> ServiceProcesses() const;

  // The service's registration as the registry holds it: value name -> data.
  std::map<std::string, std::string> Registration() const;
  // What Wine's sc.exe says about the service, for messages when a step fails.
  std::string ServiceManagerView() const;

 private:
  // A Wine command normally ends within two seconds; startTunnel may wait 30 s for an installer.
  static constexpr int kCommandLimitMs = 120000;

  QString Prefix() const;
  // The Linux ids of every live process of this prefix.
  std::vector<qint64> PrefixProcessIds() const;
  bool BuildPrograms();
  bool StartPrefix();
  void CopySystemFiles();
  void LayOutInstallation();

  Options options_;

  QTemporaryDir home_;
  QString wine_;
  QString server_;
  QStringList programs_;
  QProcessEnvironment environment_;
  QProcess serverProcess_;
};

}  // namespace nimbo::test
