/*
 * Carries a signal from its handler to the Qt event loop through a socket pair. The handler writes
 * the signal number to one end, a socket notifier wakes on the other, and the watcher drains it
 * and emits requested() from ordinary code. The write end is a process-wide variable, since a
 * handler is given no object, so it is set before the handlers go in and cleared after the
 * previous ones are back.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLoggingCategory>
#include <QSocketNotifier>
#include <array>
#include <cerrno>
#include <cstring>

#include "cli/signal_watcher.h"

Q_DECLARE_LOGGING_CATEGORY(lcCli)

namespace nimbo::cli {
namespace {

constexpr std::array<int, 3> kSignals{SIGINT, SIGTERM, SIGHUP};

// A signal handler may only write to a descriptor; the event loop reads the other end.
int gWriteEnd = -1;

extern "C" void onEndRequest(int signalNumber) {
  // The handler can interrupt code that has yet to read errno, and write may change it.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  if (gWriteEnd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct SignalWatcher::Private {
  std::array<int, 2> fds{-1, -1};
  std::array<struct sigaction, kSignals.size()> previous{};
  struct sigaction previousPipe {};
  std::unique_ptr<QSocketNotifier> notifier;
};

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent), d_(std::make_unique<Private>()) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, d_->fds.data()) != 0) {
    qCWarning(lcCli) << "end requests are not watched:" << std::strerror(errno);
    return;
  }
  ::fcntl(d_->fds[0], F_SETFL, ::fcntl(d_->fds[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(d_->fds[1], F_SETFL, ::fcntl(d_->fds[1], F_GETFL) | O_NONBLOCK);
  gWriteEnd = d_->fds[1];

  d_->notifier = std::make_unique<QSocketNotifier>(d_->fds[0], QSocketNotifier::Read);
  connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop stops once the socket is empty; signals that piled
    // up lead to one deliver().
    while (::read(d_->fds[0], &byte, 1) == 1) {
      qCInfo(lcCli) << "signal" << byte << "received";
    }
    deliver();
  });

  struct sigaction action {};
  action.sa_handler = onEndRequest;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &action, &d_->previous[i]);
  }
  // A reader that went away (`nimbo connect | head -1`) must not end the process before the
  // system proxy is put back; writes to it simply fail.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, &d_->previousPipe);
}

SignalWatcher::~SignalWatcher() {
  // Without a socket pair no handler was installed, so there is nothing to restore.
  if (d_->fds[0] < 0) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &d_->previous[i], nullptr);
  }
  ::sigaction(SIGPIPE, &d_->previousPipe, nullptr);
  gWriteEnd = -1;
  d_->notifier.reset();
  ::close(d_->fds[0]);
  ::close(d_->fds[1]);
}

void SignalWatcher::deliver() {
  // Set first, so that slots of requested() already see received() as true.
  received_ = true;
  Q_EMIT requested();
}

}  // namespace nimbo::cli
