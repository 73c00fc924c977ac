#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

#include "tunnel_link/private_file.h"
#include "tunnel_link/protocol.h"
#include "tunnel_link/request_server.h"
#include "tunnel_link/run_program.h"
#include "tunnel_link/service_control.h"
#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_service/core_supervisor.h"
#include "tunnel_service/installation.h"
#include "tunnel_service/request_handler.h"
#include "tunnel_service/service_files.h"
#include "tunnel_service/service_host.h"

namespace nimbo::tunnel {

namespace {

constexpr auto kSystemctlTimeout = std::chrono::seconds(30);

std::filesystem::path unitPath() {
  const std::filesystem::path folder =
      environmentValue("NIMBO_SYSTEMD_UNIT_DIR").value_or("/etc/systemd/system");
  return folder / std::string(kSystemdUnitName);
}

// Where a package puts the unit, found from the program's own place in that package (the build
// knows the relative way from the program's folder to the system unit folder). Empty for builds
// that are not installed that way.
std::filesystem::path packagedUnitPath(const std::filesystem::path& program) {
  if (auto folder = environmentValue("NIMBO_SYSTEMD_PACKAGED_UNIT_DIR")) {
    return std::filesystem::path(*folder) / std::string(kSystemdUnitName);
  }
#ifdef NIMBO_PACKAGED_UNIT_FROM_PROGRAM
  return (program.parent_path() / NIMBO_PACKAGED_UNIT_FROM_PROGRAM / std::string(kSystemdUnitName))
      .lexically_normal();
#else
  (void)program;
  return {};
#endif
}

std::string readWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// systemctl with the unit's name; its exit code, or the errno when it could not be run.
int systemctl(const std::string& verb, bool withUnit = true) {
  std::vector<std::string> argv = {"systemctl", verb};
  if (withUnit) argv.emplace_back(kSystemdUnitName);
  const ProgramResult result = runProgram(argv, kSystemctlTimeout);
  if (!result.started) {
    logLine("systemctl " + verb + " could not run:" + systemErrorSuffix(result.startError));
    return static_cast<int>(result.startError);
  }
  if (result.exitCode != 0) {
    logLine("systemctl " + verb + " failed (" + std::to_string(result.exitCode) +
            "): " + result.output);
  }
  return result.finished ? result.exitCode : ETIMEDOUT;
}

// The program path as one word of a unit's command line: quoted, with the escapes systemd reads
// inside quotes, "%" and "$" doubled so they are not taken for specifiers or variables.
std::string unitCommandWord(const std::string& path) {
  std::string word = "\"";
  for (char c : path) {
    if (c == '\\' || c == '"') word.push_back('\\');
    if (c == '%' || c == '$') word.push_back(c);
    word.push_back(c);
  }
  return word + "\"";
}

std::string unitText(const std::filesystem::path& program) {
  return "[Unit]\n"
         "Description=" +
         std::string(kServiceDisplayName) +
         "\n"
         "After=network.target\n"
         "\n"
         "[Service]\n"
         "Type=simple\n"
         "ExecStart=" +
         unitCommandWord(program.string()) +
         "\n"
         "Restart=on-failure\n"
         "KillMode=mixed\n"
         "TimeoutStopSec=15\n"
         "RuntimeDirectory=nimbo-tunnel\n"
         "RuntimeDirectoryMode=0755\n"
         "StateDirectory=nimbo-tunnel\n"
         "StateDirectoryMode=0700\n"
         // The service and its core need root only for the network: the TUN device, routes and
         // rules. CAP_SETUID and CAP_SETGID let a request thread take on the caller's identity
         // to read the configuration file the caller named; nothing else is kept.
         "CapabilityBoundingSet=CAP_NET_ADMIN CAP_NET_RAW CAP_SETUID CAP_SETGID\n"
         "AmbientCapabilities=CAP_NET_ADMIN CAP_NET_RAW\n"
         "NoNewPrivileges=yes\n"
         "ProtectSystem=strict\n"
         // Read-only rather than hidden: without a runtime folder the client hands its
         // configuration over from the user's cache folder under /home.
         "ProtectHome=read-only\n"
         "PrivateTmp=yes\n"
         "ReadWritePaths=/var/lib/nimbo-tunnel /run/nimbo-tunnel\n"
         "\n"
         "[Install]\n"
         "WantedBy=multi-user.target\n";
}

bool hasControlCharacter(const std::string& text) {
  for (unsigned char c : text) {
    if (c < 0x20 || c == 0x7F) return true;
  }
  return false;
}

}  // namespace

int installService() {
  if (geteuid() != 0) {
    logLine("--install must run as root");
    return EPERM;
  }
  const std::filesystem::path program = executablePath();
  if (program.empty()) return ENOENT;
  // systemd will run this file as root at every boot: nobody but root may be able to change it.
  if (std::string problem = checkSystemOwned(program); !problem.empty()) {
    logLine("refusing to install: " + problem);
    return EPERM;
  }
  if (hasControlCharacter(program.string())) {
    logLine("refusing to install: the program path holds control characters");
    return EINVAL;
  }
  // A package that ships this program also ships its unit, word for word what would be written
  // here; then the unit is only enabled and started, and the package manager keeps owning it.
  const std::filesystem::path packaged = packagedUnitPath(program);
  const bool usePackaged = !packaged.empty() && readWholeFile(packaged) == unitText(program);
  const std::filesystem::path unit = unitPath();
  std::error_code error;
  if (std::filesystem::exists(unit, error)) {
    systemctl("stop");
    systemctl("disable");
    removeFileQuietly(unit);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (!usePackaged) {
    if (std::string problem = writePrivateFile(unit, unitText(program)); !problem.empty()) {
      logLine(problem);
      return EIO;
    }
    chmod(unit.c_str(), 0644);
  }
  if (int result = systemctl("daemon-reload", false); result != 0) return result;
  if (int result = systemctl("enable"); result != 0) return result;
  // A packaged service may be running already (an earlier --install): it starts afresh.
  systemctl(usePackaged ? "restart" : "start");
  return 0;
}

int uninstallService() {
  if (geteuid() != 0) {
    logLine("--uninstall must run as root");
    return EPERM;
  }
  const std::filesystem::path unit = unitPath();
  const std::filesystem::path packaged = packagedUnitPath(executablePath());
  std::error_code error;
  const bool written = std::filesystem::exists(unit, error);
  if (!written && (packaged.empty() || !std::filesystem::exists(packaged, error))) return 0;
  systemctl("stop");
  systemctl("disable");
  // The packaged unit stays with its package; only a unit written by --install is removed.
  int result = 0;
  if (written && unlink(unit.c_str()) != 0) result = errno;
  systemctl("daemon-reload", false);
  return result;
}

int printServiceUnit(const std::string& program) {
  const std::filesystem::path path =
      program.empty() ? executablePath() : std::filesystem::path(program);
  if (!path.is_absolute() || hasControlCharacter(path.string())) {
    logLine("--print-unit needs an absolute program path without control characters");
    return EINVAL;
  }
  const std::string text = unitText(path);
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() || std::fflush(stdout) != 0) {
    return EIO;
  }
  return 0;
}

int runRequestLoop(bool console) {
  // The stop signals are taken by one thread that stops the core and the loop; every other
  // thread, and so the core's spawn, starts with them blocked (the core gets its defaults back).
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGUSR1}) sigaddset(&stopSignals, signal);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  const std::filesystem::path dataFolder = serviceDataFolder();
  if (std::string problem = prepareServiceDataFolder(dataFolder); !problem.empty()) {
    logLine(problem);
  }
  CoreSupervisor supervisor({dataFolder, coreEnvironment(dataFolder)});
  RequestServer server;
  const std::string endpoint = defaultServiceEndpoint();
  std::string problem;
  if (!server.open(endpoint, problem)) {
    logLine(problem);
    return 1;
  }

  std::thread signalThread([&] {
    int signal = 0;
    while (sigwait(&stopSignals, &signal) == 0) {
      if (signal != SIGUSR1) logLine("stopping on signal " + std::to_string(signal));
      supervisor.shutdown();
      server.stop();
      return;
    }
  });

  TunnelRequestHandler handler(supervisor, executablePath().parent_path(), logLine);
  logLine(std::string(console ? "console" : "service") + " mode, serving on " + endpoint +
          ", data in " + dataFolder.string());
  server.run([&](const Caller& caller,
                 std::string_view request) { return handler.handleRequest(caller, request); },
             logLine);
  supervisor.shutdown();
  pthread_kill(signalThread.native_handle(), SIGUSR1);
  signalThread.join();
  return 0;
}

}  // namespace nimbo::tunnel
