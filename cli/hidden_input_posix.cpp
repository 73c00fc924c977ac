#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "cli/hidden_input.h"

namespace nimbo::cli {
namespace {

constexpr int kEndSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the handler needs to put the terminal back; only async-signal-safe calls use it.
struct termios gSavedTerminal {};
volatile sig_atomic_t gEchoOff = 0;

extern "C" void restoreAndRaise(int signalNumber) {
  if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSANOW, &gSavedTerminal);
  ::signal(signalNumber, SIG_DFL);
  ::raise(signalNumber);
}

}  // namespace

bool standardInputIsTerminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<QString> readHiddenLine(const QString& prompt) {
  struct sigaction previous[std::size(kEndSignals)]{};
  const bool terminal = ::tcgetattr(STDIN_FILENO, &gSavedTerminal) == 0;
  if (terminal) {
    struct sigaction restore {};
    restore.sa_handler = restoreAndRaise;
    ::sigemptyset(&restore.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
      ::sigaction(kEndSignals[i], &restore, &previous[i]);
    }
    struct termios silent = gSavedTerminal;
    silent.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    silent.c_lflag |= ECHONL;
    gEchoOff = ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &silent) == 0 ? 1 : 0;
  }
  // The prompt comes once echo is off: what is typed as soon as it shows is neither echoed nor
  // discarded by the flush above.
  std::fputs(prompt.toUtf8().constData(), stderr);
  std::fflush(stderr);

  std::string line;
  const bool read = static_cast<bool>(std::getline(std::cin, line));

  if (terminal) {
    if (gEchoOff) ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &gSavedTerminal);
    gEchoOff = 0;
    for (std::size_t i = 0; i < std::size(kEndSignals); ++i) {
      ::sigaction(kEndSignals[i], &previous[i], nullptr);
    }
  }
  if (!read) {
    std::fputc('\n', stderr);
    return std::nullopt;
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
}

}  // namespace nimbo::cli
