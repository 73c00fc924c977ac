// Runs the real nimbo_testbed_service as a child process on 127.0.0.1:0 with a temporary data
// folder and talks to it over HTTPS (trusting the testbed CA) with cpp-httplib.
#pragma once

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace nimbo::testbed_test {

using Json = nlohmann::json;

struct Reply {
  int status = 0;  // 0 when the request failed at the transport
  std::string body;
  std::string contentType;
  // The body as a JSON object; an empty object when it is not one.
  Json json() const {
    Json parsed = Json::parse(body, nullptr, false);
    return parsed.is_object() ? parsed : Json::object();
  }
  std::string error() const { return json().value("error", ""); }
};

class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "nimbo-testbed-XXXXXX");
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

class ServiceProcess {
 public:
  static std::string program() {
    const char* path = std::getenv("NIMBO_TESTBED_SERVICE");
    return path ? path : "";
  }
  static std::string certDir() {
    const char* dir = std::getenv("NIMBO_TESTBED_CERT_DIR");
    return dir ? dir : "";
  }

  explicit ServiceProcess(std::filesystem::path dataDir, std::filesystem::path logFile)
      : dataDir_(std::move(dataDir)), logFile_(std::move(logFile)) {}
  ~ServiceProcess() { stop(); }

  // Starts the program with `extra` arguments after the usual ones; returns false (with the
  // reason in `failure`) when it exits or prints no "listening on" line within 10 s.
  bool start(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {program(), "--listen", "127.0.0.1:0", "--data",
                                     dataDir_.string()};
    if (!certDir().empty()) {
      args.insert(args.end(), {"--tls-cert", certDir() + "/server.pem", "--tls-key",
                               certDir() + "/server.key"});
    }
    args.insert(args.end(), extra.begin(), extra.end());
    std::string line = spawn(args);
    const std::string prefix = "listening on ";
    if (line.rfind(prefix, 0) != 0) {
      failure = "no listening line (got \"" + line + "\"); log:\n" + log();
      stop();
      return false;
    }
    origin_ = line.substr(prefix.size());
    port_ = std::stoi(origin_.substr(origin_.rfind(':') + 1));
    return true;
  }

  // Sends SIGTERM and waits; returns the exit code, or -1 when it did not exit normally.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    return wait();
  }

  // Runs the program with `args` (without the program name) and returns its exit code.
  int runToExit(const std::vector<std::string>& args, std::string* firstLine = nullptr) {
    std::vector<std::string> full = {program()};
    full.insert(full.end(), args.begin(), args.end());
    std::string line = spawn(full);
    if (firstLine) *firstLine = line;
    return wait();
  }

  const std::string& origin() const { return origin_; }
  int port() const { return port_; }

  std::string log() const {
    std::ifstream in(logFile_);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  Reply get(const std::string& path, const std::string& token = {}) {
    return send("GET", path, std::nullopt, token);
  }
  Reply post(const std::string& path, const Json& body, const std::string& token = {}) {
    return send("POST", path, body.dump(), token);
  }
  Reply postRaw(const std::string& path, const std::string& body, const std::string& token = {}) {
    return send("POST", path, body, token);
  }

  std::string failure;

 private:
  std::unique_ptr<httplib::Client> client() {
    auto client = std::make_unique<httplib::Client>(origin_);
    if (!certDir().empty()) {
      client->set_ca_cert_path((certDir() + "/ca.pem").c_str());
      client->enable_server_certificate_verification(true);
    }
    client->set_connection_timeout(5);
    client->set_read_timeout(20);
    return client;
  }

  Reply send(const std::string& method, const std::string& path,
             const std::optional<std::string>& body, const std::string& token) {
    httplib::Headers headers = {{"Accept", "application/json"}};
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto http = client();
    auto result = method == "GET"
                      ? http->Get(path.c_str(), headers)
                      : http->Post(path.c_str(), headers, body.value_or(""), "application/json");
    Reply reply;
    if (!result) return reply;
    reply.status = result->status;
    reply.body = result->body;
    reply.contentType = result->get_header_value("Content-Type");
    return reply;
  }

  // Starts `args` with stdout on a pipe and stderr into the log; returns the first stdout line.
  std::string spawn(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, logFile_.c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0600);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (spawned != 0) {
      pid_ = -1;
      ::close(out[0]);
      return {};
    }
    std::string line;
    pollfd polled{out[0], POLLIN, 0};
    char c = 0;
    while (::poll(&polled, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') {
      line.push_back(c);
    }
    ::close(out[0]);
    return line;
  }

  int wait() {
    int status = 0;
    pid_t waited = ::waitpid(pid_, &status, 0);
    pid_ = -1;
    if (waited < 0 || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  std::filesystem::path dataDir_;
  std::filesystem::path logFile_;
  pid_t pid_ = -1;
  std::string origin_;
  int port_ = 0;
};

}  // namespace nimbo::testbed_test
