#include "tunnel_windows/wine_installation.h"

#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <signal.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>
#include <cerrno>

namespace nimbo::test {

namespace {

using namespace Qt::Literals::StringLiterals;

constexpr int kBuildLimitMs = 600000;
// Creating a prefix takes 10 s on an idle machine and 30-90 s on a busy one.
constexpr int kPrefixLimitMs = 240000;
constexpr int kKillLimitMs = 20000;

QString FindProgram(const QStringList& names) {
  for (const QString& name : names) {
    QString found = QStandardPaths::findExecutable(name);
    if (found.isEmpty() && QFileInfo(u"/usr/lib/wine/"_s + name).isExecutable()) {
      found = u"/usr/lib/wine/"_s + name;
    }
    if (!found.isEmpty()) return found;
  }
  return {};
}

QByteArray ReadProc(const QString& pid, const QString& name) {
  QFile file(u"/proc/"_s + pid + u"/"_s + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

const QString kProbe = uR"(C:\nimbo-test\pipe_probe.exe)"_s;

}  // namespace

std::string Finished::describe() const {
  return (inTime ? "exit code " + std::to_string(exitCode) : std::string("did not finish")) +
         "\nstdout: " + output.toStdString() + "\nstderr: " + errors.toStdString();
}

Finished RunLimited(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment, int limitMs) {
  QProcess process;
  process.setProcessEnvironment(environment);
  process.setStandardInputFile(QProcess::nullDevice());
  process.start(program, arguments);
  Finished result;
  if (!process.waitForStarted(10000)) {
    result.errors = process.errorString().toUtf8();
    return result;
  }
  if (!process.waitForFinished(limitMs)) {
    process.kill();
    process.waitForFinished(5000);
    result.errors = "killed after " + QByteArray::number(limitMs) + " ms";
    return result;
  }
  result.inTime = process.exitStatus() == QProcess::NormalExit;
  result.exitCode = process.exitCode();
  result.output = process.readAllStandardOutput();
  result.errors = process.readAllStandardError();
  return result;
}

WineInstallation::WineInstallation() : WineInstallation(Options{}) {}

WineInstallation::WineInstallation(const Options& options) : options_(options) {
  wine_ = FindProgram({u"wine64"_s, u"wine"_s});
  server_ = FindProgram({u"wineserver"_s, u"wineserver64"_s});
  if (wine_.isEmpty() || server_.isEmpty()) {
    skipReason = QString::fromUtf8(kToolsMissing) +
                 u": Wine is not installed (no wine64 or wine, or no wineserver)"_s;
    return;
  }
  if (FindProgram({u"x86_64-w64-mingw32-g++-posix"_s}).isEmpty()) {
    skipReason = QString::fromUtf8(kToolsMissing) +
                 u": mingw-w64 is not installed (x86_64-w64-mingw32-g++-posix)"_s;
    return;
  }
  if (!home_.isValid()) {
    failure = u"cannot create a temporary folder"_s;
    return;
  }
  if (options_.installation && !BuildPrograms()) return;
  if (!StartPrefix()) return;
  CopySystemFiles();
  if (failure.isEmpty() && options_.installation) LayOutInstallation();
}

WineInstallation::~WineInstallation() {
  if (serverProcess_.state() == QProcess::NotRunning) return;
  // Ends every Wine process of this prefix (the service and any core among them) and its
  // wineserver, which this suite started; nothing outside the prefix is touched.
  RunLimited(server_, {u"-k"_s}, environment_, kKillLimitMs);
  if (!serverProcess_.waitForFinished(kKillLimitMs)) {
    serverProcess_.kill();
    serverProcess_.waitForFinished(5000);
  }
  // A process the prefix was starting while the server went down is left without a server and
  // would hang on; it is one of ours all the same.
  for (const qint64 pid : PrefixProcessIds()) ::kill(static_cast<pid_t>(pid), SIGKILL);
  // home_ (the prefix and the installation) is removed by QTemporaryDir.
}

Finished WineInstallation::Wine(const QStringList& arguments, int limitMs) const {
  return RunLimited(wine_, arguments, environment_, limitMs);
}

Finished WineInstallation::Service(const QString& argument) const {
  return Wine({kInstallFolder + u"\\nimbo_tunnel_service.exe"_s, argument});
}

std::optional<Answer> WineInstallation::TunnelCtl(const QStringList& arguments,
                                                  Finished* run) const {
  const Finished finished =
      Wine(QStringList{kInstallFolder + u"\\nimbo_tunnelctl.exe"_s} + arguments);
  if (run) *run = finished;
  if (!finished.inTime) return std::nullopt;
  Answer answer = Answer::parse(finished.output.toStdString(), nullptr, false);
  if (answer.is_discarded()) return std::nullopt;
  return answer;
}

Finished WineInstallation::Exchange(const QByteArray& request) const {
  const QString file = WriteWindowsFile(u"request.txt"_s, request);
  return Wine({kProbe, u"exchange"_s, kPipe, file});
}

Finished WineInstallation::PipeSecurity() const { return Wine({kProbe, u"security"_s, kPipe}); }

QString WineInstallation::WriteWindowsFile(const QString& name, const QByteArray& contents) const {
  QFile file(Prefix() + u"/drive_c/nimbo-test/"_s + name);
  QDir().mkpath(QFileInfo(file).absolutePath());
  if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return {};
  file.write(contents);
  return u"C:\\nimbo-test\\"_s + QString(name).replace(u'/', u'\\');
}

QByteArray WineInstallation::ReadWindowsFile(const QString& name) const {
  QFile file(Prefix() + u"/drive_c/nimbo-test/"_s + name);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString WineInstallation::DataFolder() const {
  return Prefix() + u"/drive_c/ProgramData/NimboClient"_s;
}

QString WineInstallation::CoreLog() const { return DataFolder() + u"/sing-box.log"_s; }

QString WineInstallation::ServiceCopy() const { return DataFolder() + u"/sing-box-config.json"_s; }

QStringList WineInstallation::RunnerConfigFiles() const {
  // The temporary folder is C:\users\NAME\Temp in Wine 8; searching the users' folders does not
  // depend on that. Links out of the prefix (Wine's Documents and the like) are not followed.
  QStringList found;
  QDirIterator files(Prefix() + u"/drive_c/users"_s, {u"sing-box-config.json"_s}, QDir::Files,
                     QDirIterator::Subdirectories);
  while (files.hasNext()) {
    const QString file = files.next();
    if (file.endsWith(u"/NimboClient/sing-box-config.json"_s)) found.append(file);
  }
  return found;
}

std::vector<qint64> WineInstallation::PrefixProcessIds() const {
  std::vector<qint64> found;
  // Wine hands the Unix environment on to every process it starts, services included.
  const QByteArray marker = "WINEPREFIX=" + Prefix().toUtf8();
  for (const QString& entry : QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
    bool numeric = false;
    const qint64 pid = entry.toLongLong(&numeric);
    if (numeric && ReadProc(entry, u"environ"_s).split('\0').contains(marker)) found.push_back(pid);
  }
  return found;
}

std::vector<WineProcess> WineInstallation::Processes(const QString& fileName) const {
  std::vector<WineProcess> found;
  for (const qint64 pid : PrefixProcessIds()) {
    // An ended process that is not yet reaped has an empty command line and is skipped.
    const QList<QByteArray> words = ReadProc(QString::number(pid), u"cmdline"_s).split('\0');
    if (words.isEmpty() || !words.front().endsWith("\\" + fileName.toUtf8())) continue;
    WineProcess process{pid, {}};
    for (const QByteArray& word : words) {
      if (!word.isEmpty()) process.words.append(QString::fromUtf8(word));
    }
    found.push_back(process);
  }
  return found;
}

std::vector<WineProcess> WineInstallation::CoreProcesses() const {
  return Processes(u"sing-box.exe"_s);
}

bool WineInstallation::NoCoreLeft() const {
  // Wine runs each Windows process as a Unix one: a pidfd of each core still listed turns
  // readable the moment it ends.
  QDeadlineTimer deadline(3000);
  for (auto cores = CoreProcesses(); !cores.empty(); cores = CoreProcesses()) {
    if (deadline.hasExpired()) return false;
    for (const WineProcess& core : cores) {
      const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, core.pid, 0));
      if (pidfd < 0) continue;  // already gone
      pollfd ended{pidfd, POLLIN, 0};
      int polled = 0;
      do {
        polled = poll(&ended, 1, static_cast<int>(deadline.remainingTime()));
      } while (polled < 0 && errno == EINTR);
      close(pidfd);
      if (polled == 0) return false;
    }
  }
  return true;
}

std::vector<WineProcess> WineInstallation::ServiceProcesses() const {
  std::vector<WineProcess> found = Processes(u"nimbo_tunnel_service.exe"_s);
  std::erase_if(found, [](const WineProcess& process) { return process.words.size() != 1; });
  return found;
}

std::map<std::string, std::string> WineInstallation::Registration() const {
  std::map<std::string, std::string> values;
  const Finished query = Wine(
      {u"reg"_s, u"query"_s, uR"(HKLM\System\CurrentControlSet\Services\NimboTunnelService)"_s});
  // "    NAME    TYPE    DATA" per value.
  for (const QByteArray& line : query.output.split('\n')) {
    const QStringList parts =
        QString::fromUtf8(line).trimmed().split(u"    "_s, Qt::SkipEmptyParts);
    if (parts.size() == 3) values[parts[0].toStdString()] = parts[2].toStdString();
  }
  return values;
}

std::string WineInstallation::ServiceManagerView() const {
  return Wine({u"sc"_s, u"query"_s, u"NimboTunnelService"_s}, 30000).describe();
}

QString WineInstallation::Prefix() const { return home_.filePath(u"prefix"_s); }

// The Windows programs: the build's own output when it is current, otherwise built now.
bool WineInstallation::BuildPrograms() {
  const QString suite = qEnvironmentVariable("NIMBO_WINDOWS_TUNNEL_SUITE");
  const QString folder = qEnvironmentVariable("NIMBO_WINDOWS_TUNNEL_BUILD");
  if (suite.isEmpty() || folder.isEmpty()) {
    failure = u"NIMBO_WINDOWS_TUNNEL_SUITE and NIMBO_WINDOWS_TUNNEL_BUILD are not set"_s;
    return false;
  }
  const Finished built =
      RunLimited(suite, {folder}, QProcessEnvironment::systemEnvironment(), kBuildLimitMs);
  programs_ = QString::fromUtf8(built.output).split(u'\n', Qt::SkipEmptyParts);
  if (!built.succeeded() || programs_.size() != 4) {
    failure = u"the mingw build failed: "_s + QString::fromStdString(built.describe());
    return false;
  }
  return true;
}

bool WineInstallation::StartPrefix() {
  QDir().mkpath(Prefix());
  environment_ = QProcessEnvironment::systemEnvironment();
  environment_.insert(u"WINEPREFIX"_s, Prefix());
  environment_.insert(u"WINEDEBUG"_s, u"-all"_s);
  // No Mono or Gecko installers: the prefix needs neither, and they would wait for a download.
  environment_.insert(u"WINEDLLOVERRIDES"_s, u"mscoree,mshtml="_s);
  environment_.remove(u"DISPLAY"_s);
  environment_.remove(u"WAYLAND_DISPLAY"_s);
  // The product's own pipe and data folder, private to this prefix: no test overrides.
  environment_.remove(u"NIMBO_TUNNEL_PIPE"_s);
  environment_.remove(u"NIMBO_TUNNEL_DATA_DIR"_s);

  // A service installed by one wine command lives only as long as the wineserver: keep one for
  // the whole suite. Should this test process be killed (a ctest time-out), the server is sent
  // SIGINT, on which it ends every process of the prefix and exits, instead of lingering. (After
  // SIGKILL the prefix's processes would stay behind without a server.)
  serverProcess_.setProcessEnvironment(environment_);
  serverProcess_.setStandardInputFile(QProcess::nullDevice());
  serverProcess_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGINT); });
  serverProcess_.start(server_, {u"-f"_s, u"-p"_s});
  if (!serverProcess_.waitForStarted(10000)) {
    failure = u"wineserver did not start"_s;
    return false;
  }
  // The first command creates the prefix and boots it, starting one services.exe. An explicit
  // `wineboot -i` on a fresh prefix boots it a second time: two service managers then answer on
  // the same prefix, each with its own list of services, and a service installed through one is
  // unknown to the other.
  // The wineserver started above may still be setting up its socket folder when the first
  // client looks for it: now and then that client fails at once ("wine: chdir to
  // /tmp/wine-…/server-… : No such file or directory"), and the same boot a moment later works.
  Finished boot = Wine({u"cmd"_s, u"/c"_s, u"exit"_s}, kPrefixLimitMs);
  for (int retry = 0; retry < 2 && !boot.succeeded() && boot.inTime; ++retry) {
    QThread::msleep(1000);
    boot = Wine({u"cmd"_s, u"/c"_s, u"exit"_s}, kPrefixLimitMs);
  }
  if (!boot.succeeded()) {
    failure = u"creating the Wine prefix failed: "_s + QString::fromStdString(boot.describe());
    return false;
  }
  return true;
}

void WineInstallation::CopySystemFiles() {
  const QString folder = Prefix() + u"/drive_c/windows/system32/"_s;
  for (const QString& file : options_.systemFiles) {
    const QString target = folder + QFileInfo(file).fileName();
    QFile::remove(target);
    if (!QFile::copy(file, target)) {
      failure = u"cannot copy "_s + file + u" into the prefix's system folder"_s;
      return;
    }
  }
}

// The installation: the service and control programs side by side, the core as sing-box.exe in
// the vendor folder, where both the runner and the service look first; the probe elsewhere.
void WineInstallation::LayOutInstallation() {
  const QString folder = Prefix() + u"/drive_c/Program Files/Nimbo Client"_s;
  const QString coreFolder = folder + u"/vendor/sing-box/windows/x64"_s;
  const QString testFolder = Prefix() + u"/drive_c/nimbo-test"_s;
  QDir().mkpath(coreFolder);
  QDir().mkpath(testFolder);
  const bool copied = QFile::copy(programs_[0], folder + u"/nimbo_tunnel_service.exe"_s) &&
                      QFile::copy(programs_[1], folder + u"/nimbo_tunnelctl.exe"_s) &&
                      QFile::copy(options_.core.isEmpty() ? programs_[2] : options_.core,
                                  coreFolder + u"/sing-box.exe"_s) &&
                      QFile::copy(programs_[3], testFolder + u"/pipe_probe.exe"_s);
  if (!copied) failure = u"cannot lay out the installation in "_s + folder;
}

}  // namespace nimbo::test
