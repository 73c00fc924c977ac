// Shared pieces of the tunnel tests: a temporary installation (copies of the service, the control
// tool and the stand-in core in the layout of a real one), the service running in console mode
// on a temporary socket and data folder, and small file and process helpers.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tunnel_link/service_client.h"

extern char** environ;

namespace nimbo::tunnel_test {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

inline std::string EnvOr(const char* name, const std::string& fallback = {}) {
  const char* value = std::getenv(name);
  return value && *value ? value : fallback;
}

// The programs under test, as the build hands them to ctest.
inline std::string ServiceProgram() { return EnvOr("NIMBO_TUNNEL_SERVICE_PROGRAM"); }
inline std::string TunnelCtlProgram() { return EnvOr("NIMBO_TUNNELCTL_PROGRAM"); }
inline std::string StandinCoreProgram() { return EnvOr("NIMBO_STANDIN_CORE_PROGRAM"); }

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& contents,
                      fs::perms mode = fs::perms(0644)) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << contents;
  fs::permissions(path, mode);
}

// A folder under /tmp (short, for socket paths) removed with everything in it.
class TempDir {
 public:
  TempDir() {
    std::string pattern = "/tmp/nimbo-tunnel-XXXXXX";
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Where the core program lies in an installation.
enum class CorePlace { vendor, beside, none };

// A folder laid out like an installation: the service program, the control tool, and the
// stand-in core at one of the two places. Copies, not links: the service finds its folder through
// its own path, and accepts only a core that lies in it.
struct Installation {
  Installation(const fs::path& folderPath, CorePlace place) : folder(folderPath) {
    fs::create_directories(folder);
    service = folder / "nimbo_tunnel_service";
    tunnelctl = folder / "nimbo_tunnelctl";
    fs::copy_file(ServiceProgram(), service);
    fs::copy_file(TunnelCtlProgram(), tunnelctl);
    if (place == CorePlace::vendor) {
      core = folder / "vendor" / "sing-box" / "linux" / "x64" / "sing-box";
    } else {
      core = folder / "sing-box";
    }
    if (place != CorePlace::none && !StandinCoreProgram().empty()) {
      fs::create_directories(core.parent_path());
      fs::copy_file(StandinCoreProgram(), core);
    }
  }
  fs::path folder;
  fs::path service;
  fs::path tunnelctl;
  fs::path core;
};

// Runs a program with extra environment entries ("NAME=value"; "NAME=" removes NAME), standard
// output and error appended to `logFile`. Returns the child's pid, or -1.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                   const fs::path& logFile) {
  std::map<std::string, std::string> environment;
  for (char** entry = environ; *entry; ++entry) {
    std::string text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
  }
  for (const std::string& entry : extraEnv) {
    const auto equals = entry.find('=');
    if (equals + 1 == entry.size()) {
      environment.erase(entry.substr(0, equals));
    } else {
      environment[entry.substr(0, equals)] = entry.substr(equals + 1);
    }
  }
  std::vector<std::string> envText;
  for (const auto& [name, value] : environment) envText.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : envText) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::vector<char*> args;
  for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return error == 0 ? pid : -1;
}

// Waits up to `wait` for a child to exit; its exit code, 128 + signal, or -1 on time-out.
// A pidfd turns readable the moment the child ends, so the wait needs no polling.
inline int WaitForExit(pid_t pid, std::chrono::milliseconds wait) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return -1;
  pollfd ready{pidfd, POLLIN, 0};
  const auto deadline = std::chrono::steady_clock::now() + wait;
  int polled = 0;
  do {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    polled = poll(&ready, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
  } while (polled < 0 && errno == EINTR);
  close(pidfd);
  if (polled <= 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Runs a program to its end (at most 60 s) and returns its exit code.
inline int RunToExit(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv,
                     const fs::path& logFile) {
  const pid_t pid = Spawn(argv, extraEnv, logFile);
  if (pid < 0) return -1;
  const int code = WaitForExit(pid, std::chrono::seconds(60));
  if (code < 0) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
  return code;
}

// Whether a process exists and has not ended (a zombie counts as ended).
inline bool ProcessAlive(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

// The direct children of a process.
// The living processes whose parent is pid. Read from every process's own status rather than
// the parent's per-thread child lists: the service starts cores from short-lived threads, and a
// child moves to another thread's list when the one that started it ends.
inline std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::vector<pid_t> children;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator("/proc", error)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::istringstream status(ReadFile(entry.path() / "status"));
    std::string line;
    bool zombie = false;
    pid_t parent = -1;
    while (std::getline(status, line)) {
      if (line.rfind("State:", 0) == 0) zombie = line.find('Z') != std::string::npos;
      if (line.rfind("PPid:", 0) == 0) parent = static_cast<pid_t>(std::stol(line.substr(5)));
    }
    if (parent == pid && !zombie) children.push_back(static_cast<pid_t>(std::stol(name)));
  }
  return children;
}

// Waits up to `wait` for `file` to hold something; whether it does. Each write that closes a
// file in its folder wakes the wait (inotify), so nothing is polled.
inline bool WaitForContent(const fs::path& file, std::chrono::milliseconds wait) {
  const int watch = inotify_init1(IN_CLOEXEC);
  if (watch < 0) return false;
  inotify_add_watch(watch, file.parent_path().c_str(), IN_CLOSE_WRITE | IN_MOVED_TO);
  const auto deadline = std::chrono::steady_clock::now() + wait;
  const auto holdsSomething = [&] {
    std::error_code error;
    return fs::file_size(file, error) > 0 && !error;
  };
  bool written = holdsSomething();
  while (!written) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(left.count())) > 0) {
      alignas(inotify_event) char events[4096];
      [[maybe_unused]] const ssize_t drained = read(watch, events, sizeof events);
    }
    written = holdsSomething();
  }
  close(watch);
  return written;
}

inline std::vector<Json> ReadRecords(const fs::path& recordFile) {
  std::vector<Json> records;
  std::istringstream lines(ReadFile(recordFile));
  std::string line;
  while (std::getline(lines, line)) {
    if (!line.empty()) records.push_back(Json::parse(line));
  }
  return records;
}

// A TUN configuration the stand-in core accepts.
inline std::string ValidCoreConfig() {
  return R"({"log":{"level":"info","timestamp":true},)"
         R"("inbounds":[{"type":"tun","tag":"tun-in","interface_name":"NimboTunnel",)"
         R"("address":["172.19.0.1/30"],"mtu":1500,"auto_route":true,"strict_route":false,)"
         R"("stack":"mixed"}],)"
         R"("outbounds":[{"type":"direct","tag":"direct"}],"route":{"final":"direct"}})";
}

// nimbo_tunnel_service in console mode on a temporary socket and data folder.
class ConsoleService {
 public:
  ConsoleService(const Installation& installation, const fs::path& root,
                 std::vector<std::string> extraEnv = {}, std::string mode = "--console")
      : installation_(installation),
        socket_(root / "run" / "tunnel.sock"),
        dataFolder_(root / "data"),
        logFile_(root / "service.log"),
        extraEnv_(std::move(extraEnv)),
        mode_(std::move(mode)) {}
  ~ConsoleService() { stop(); }

  // A program that execs the service with the rest of its command line (setpriv, say).
  void setLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }

  // Starts it and waits until the socket accepts connections.
  bool start() {
    std::vector<std::string> env = {"NIMBO_TUNNEL_SOCKET=" + socket_.string(),
                                    "NIMBO_TUNNEL_DATA_DIR=" + dataFolder_.string()};
    env.insert(env.end(), extraEnv_.begin(), extraEnv_.end());
    std::vector<std::string> argv = launcher_;
    argv.push_back(installation_.service.string());
    if (!mode_.empty()) argv.push_back(mode_);
    pid_ = Spawn(argv, env, logFile_);
    if (pid_ < 0) return false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (tunnel::waitForServiceReady(socket_.string(), std::chrono::milliseconds(50))) return true;
      if (WaitForExit(pid_, std::chrono::milliseconds(0)) >= 0) {
        pid_ = -1;
        return false;
      }
    }
    return false;
  }

  // SIGTERM, then waits for the exit (SIGKILL after 20 s). Returns the exit code.
  int stop() {
    if (pid_ <= 0) return -1;
    kill(pid_, SIGTERM);
    int code = WaitForExit(pid_, std::chrono::seconds(20));
    if (code < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
    return code;
  }

  // Ends it the hard way, as a crash would: nothing is cleaned up.
  void crash() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  tunnel::ServiceExchange request(std::string_view text) const {
    return tunnel::exchangeWithService(socket_.string(), text);
  }
  // The reply text, or "<failed: ...>" when the exchange failed.
  std::string reply(std::string_view text) const {
    const tunnel::ServiceExchange exchange = request(text);
    return exchange.ok ? exchange.reply : "<failed: " + exchange.error + ">";
  }
  // The whole reply as the service sent it (the runner's client reads only its first 4095
  // bytes), or "<failed>".
  std::string fullReply(std::string_view text) const {
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    std::string reply(64 * 1024, '\0');
    ssize_t got = -1;
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        send(fd, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size())) {
      got = recv(fd, reply.data(), reply.size(), 0);
    }
    close(fd);
    if (got < 0) return "<failed>";
    reply.resize(static_cast<std::size_t>(got));
    return reply;
  }
  std::string startRequest(const fs::path& config, const fs::path& core) const {
    return reply("start\n" + config.string() + "\n" + core.string() + "\nnode\n");
  }

  pid_t pid() const { return pid_; }
  std::vector<pid_t> cores() const { return pid_ > 0 ? ChildrenOf(pid_) : std::vector<pid_t>{}; }
  const fs::path& socket() const { return socket_; }
  const fs::path& dataFolder() const { return dataFolder_; }
  fs::path logPath() const { return dataFolder_ / "sing-box.log"; }
  fs::path configCopy() const { return dataFolder_ / "sing-box-config.json"; }
  std::string serviceLog() const { return ReadFile(logFile_); }

 private:
  const Installation& installation_;
  fs::path socket_;
  fs::path dataFolder_;
  fs::path logFile_;
  std::vector<std::string> extraEnv_;
  std::string mode_;
  std::vector<std::string> launcher_;
  pid_t pid_ = -1;
};

// The reply to `text` as another local user gets it: sent from a child process that has dropped
// to `uid` (group `uid`, no supplementary groups). "<failed: ...>" when the exchange failed;
// "<no child>" when the child could not drop its rights. Needs root.
inline std::string ReplyAs(uid_t uid, const fs::path& socket, std::string_view text) {
  int channel[2];
  if (pipe2(channel, O_CLOEXEC) != 0) return "<no pipe>";
  const pid_t child = fork();
  if (child == 0) {
    close(channel[0]);
    if (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 ||
        setresuid(uid, uid, uid) != 0) {
      _exit(3);
    }
    const tunnel::ServiceExchange exchange = tunnel::exchangeWithService(socket.string(), text);
    const std::string reply = exchange.ok ? exchange.reply : "<failed: " + exchange.error + ">";
    std::size_t written = 0;
    while (written < reply.size()) {
      const ssize_t n = write(channel[1], reply.data() + written, reply.size() - written);
      if (n <= 0) _exit(4);
      written += static_cast<std::size_t>(n);
    }
    _exit(0);
  }
  close(channel[1]);
  std::string reply;
  char buffer[4096];
  ssize_t n = 0;
  while ((n = read(channel[0], buffer, sizeof buffer)) > 0) reply.append(buffer, n);
  close(channel[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return "<no child>";
  return reply;
}

// Sets environment variables for the life of the object and puts the old values back after.
class ScopedEnv {
 public:
  void set(const std::string& name, const std::string& value) {
    remember(name);
    setenv(name.c_str(), value.c_str(), 1);
  }
  void unset(const std::string& name) {
    remember(name);
    unsetenv(name.c_str());
  }
  // Leaves the values as they are: for a program that ends after its one test, where putting
  // them back would mean setenv beside threads Qt's network code may still run.
  void keep() { saved_.clear(); }
  ~ScopedEnv() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  void remember(const std::string& name) {
    if (saved_.count(name)) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
  }
  std::map<std::string, std::optional<std::string>> saved_;
};

// A test with a temporary installation and its service in console mode. The stand-in core
// records every run in `recordFile`; the service passes that one setting on to it.
class TunnelServiceTest : public testing::Test {
 protected:
  // Lays out the installation and starts the service; fails the test when it does not come up.
  // `passOn`: more of the service's variables it hands to the core.
  void StartService(CorePlace place = CorePlace::vendor, std::vector<std::string> env = {},
                    const fs::path& installFolder = {},
                    const std::vector<std::string>& passOn = {}) {
    installation.emplace(installFolder.empty() ? temp.path() / "inst" : installFolder, place);
    recordFile = temp.path() / "record.jsonl";
    std::string names = "NIMBO_STANDIN_RECORD";
    for (const std::string& entry : env) {
      if (entry.rfind("NIMBO_STANDIN_", 0) == 0) names += "," + entry.substr(0, entry.find('='));
    }
    for (const std::string& name : passOn) names += "," + name;
    env.push_back("NIMBO_STANDIN_RECORD=" + recordFile.string());
    env.push_back("NIMBO_TUNNEL_CORE_ENV=" + names);
    service.emplace(*installation, temp.path(), env);
    ASSERT_TRUE(service->start()) << service->serviceLog();
  }

  bool HaveCore() const { return !StandinCoreProgram().empty(); }

  // A configuration file of the caller (this test's user).
  fs::path WriteConfig(const std::string& name, const std::string& text = ValidCoreConfig()) {
    const fs::path path = temp.path() / name;
    WriteFile(path, text, fs::perms(0600));
    return path;
  }

  // A configuration file of another local user, in a folder of that user that it can reach.
  fs::path WriteConfigAs(uid_t uid, const std::string& name,
                         const std::string& text = ValidCoreConfig()) {
    fs::permissions(temp.path(), fs::perms(0711));
    const fs::path folder = temp.path() / ("user-" + std::to_string(uid));
    fs::create_directories(folder);
    fs::permissions(folder, fs::perms(0700));
    EXPECT_EQ(chown(folder.c_str(), uid, uid), 0);
    const fs::path path = folder / name;
    WriteFile(path, text, fs::perms(0600));
    EXPECT_EQ(chown(path.c_str(), uid, uid), 0);
    return path;
  }

  // The reply to a request sent as another local user.
  std::string ReplyAs(uid_t uid, std::string_view text) const {
    // The socket's folder lies in the test's own; others need to pass through it.
    fs::permissions(temp.path(), fs::perms(0711));
    return tunnel_test::ReplyAs(uid, service->socket(), text);
  }
  std::string StartAs(uid_t uid, const fs::path& config) const {
    return ReplyAs(uid, "start\n" + config.string() + "\n" + installation->core.string() + "\n");
  }

  // How often the core was started so far.
  std::size_t CoreRuns() const { return ReadRecords(recordFile).size(); }

  TempDir temp;
  std::optional<Installation> installation;
  std::optional<ConsoleService> service;
  fs::path recordFile;
};

#define NIMBO_REQUIRE_STANDIN_CORE() \
  if (StandinCoreProgram().empty()) GTEST_SKIP() << "nimbo_standin_core is not built"

}  // namespace nimbo::tunnel_test
