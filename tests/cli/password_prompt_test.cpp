// Typing the password at the terminal: nimbo runs on a pseudo-terminal, as it does in a user's
// shell, and what the terminal shows is read back from the other side.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <QByteArray>
#include <QDeadlineTimer>
#include <string>
#include <vector>

#include "cli_harness.h"

namespace nimbo::test {
namespace {

using namespace Qt::Literals::StringLiterals;

class TerminalRun {
 public:
  explicit TerminalRun(const CliHarness& cli, const QStringList& arguments) {
    std::vector<std::string> args{qEnvironmentVariable("NIMBO_CLI_PROGRAM").toStdString()};
    for (const QString& argument : arguments) args.push_back(argument.toStdString());
    std::vector<std::string> env;
    for (const QString& entry : cli.environment().toStringList())
      env.push_back(entry.toStdString());
    // Prepared before the fork: the child only calls exec.
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);

    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    if (pid_ == 0) {
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    EXPECT_GT(pid_, 0) << "forkpty failed";
    if (master_ >= 0) ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  }

  ~TerminalRun() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }

  // Reads what the terminal shows until it contains text. Each wait returns as soon as the
  // terminal has output or is closed; the bound only keeps a hung program from holding the suite.
  bool waitFor(const QByteArray& text, int boundMs = 30000) {
    const QDeadlineTimer bound(boundMs);
    while (!shown_.contains(text) && !bound.hasExpired()) {
      if (drain()) continue;
      pollfd watch{master_, POLLIN, 0};
      if (::poll(&watch, 1, static_cast<int>(bound.remainingTime())) > 0 &&
          (watch.revents & POLLIN) == 0) {
        break;  // the program closed the terminal without writing more
      }
    }
    return shown_.contains(text);
  }

  // The terminal's echo flag as the program has set it.
  bool echoOn() const {
    struct termios settings {};
    ::tcgetattr(master_, &settings);
    return (settings.c_lflag & ECHO) != 0;
  }

  void type(const QByteArray& keys) {
    ASSERT_EQ(::write(master_, keys.constData(), static_cast<size_t>(keys.size())), keys.size());
  }

  int exitCode() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    while (drain()) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const QByteArray& shown() const { return shown_; }

 private:
  bool drain() {
    char buffer[4096];
    const ssize_t got = ::read(master_, buffer, sizeof buffer);
    if (got <= 0) return false;
    shown_.append(buffer, got);
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool exited_ = false;
  QByteArray shown_;
};

TEST(CliPasswordPromptTest, ThePasswordIsTypedWithoutEchoAndTheTerminalIsPutBack) {
  CliHarness cli;
  // An address without the at sign: the form check refuses it once the password has been read,
  // so nothing is sent anywhere.
  TerminalRun run(cli, {u"register"_s, u"--email"_s, u"nobody"_s});
  ASSERT_TRUE(run.waitFor("密码: ")) << run.shown().toStdString();
  EXPECT_FALSE(run.echoOn()) << "the password would be shown as it is typed";
  run.type("hunter22 secret\n");
  ASSERT_TRUE(run.waitFor("确认密码: ")) << run.shown().toStdString();
  run.type("hunter22 secret\n");
  EXPECT_EQ(run.exitCode(), 2) << run.shown().toStdString();
  EXPECT_TRUE(run.shown().contains("请输入邮箱")) << run.shown().toStdString();
  EXPECT_FALSE(run.shown().contains("hunter22")) << run.shown().toStdString();
  EXPECT_TRUE(run.echoOn()) << "the terminal was left without echo";
}

TEST(CliPasswordPromptTest, InterruptedAtThePromptTheTerminalGetsItsEchoBack) {
  CliHarness cli;
  TerminalRun run(cli, {u"login"_s, u"--email"_s, u"a@example.com"_s});
  ASSERT_TRUE(run.waitFor("密码: ")) << run.shown().toStdString();
  ASSERT_FALSE(run.echoOn());
  run.type("hunt\x03");  // Ctrl-C
  EXPECT_NE(run.exitCode(), 0);
  EXPECT_TRUE(run.echoOn()) << "the terminal was left without echo";
}

}  // namespace
}  // namespace nimbo::test
