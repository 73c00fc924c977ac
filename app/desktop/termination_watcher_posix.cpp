/*
 * Brings termination signals into the event loop through a socket pair. The handler writes the
 * signal's number to one end, and a notifier on the other end reads it and asks the coordinator to
 * exit. The write end is a global because a signal handler takes no context argument.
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

#include "desktop/exit_coordinator.h"
#include "desktop/termination_watcher.h"

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

namespace nimbo {
namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// The signal handler may only write to a descriptor; the event loop reads the other end.
int gWriteEnd = -1;

extern "C" void onTerminationSignal(int signalNumber) {
  // write() may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  if (gWriteEnd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct TerminationWatcher::Private {
  std::array<int, 2> fds{-1, -1};
  std::array<struct sigaction, kSignals.size()> previous{};
  std::unique_ptr<QSocketNotifier> notifier;
};

TerminationWatcher::TerminationWatcher(ExitCoordinator& exit, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {
  // On failure the signals keep the handling they had, and the descriptors stay -1 for the
  // destructor to see.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, d_->fds.data()) != 0) {
    qCWarning(lcDesktop) << "termination signals are not watched:" << strerror(errno);
    return;
  }
  ::fcntl(d_->fds[0], F_SETFL, ::fcntl(d_->fds[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(d_->fds[1], F_SETFL, ::fcntl(d_->fds[1], F_GETFL) | O_NONBLOCK);
  gWriteEnd = d_->fds[1];

  d_->notifier = std::make_unique<QSocketNotifier>(d_->fds[0], QSocketNotifier::Read);
  connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this, &exit] {
    unsigned char byte = 0;
    // Reads until the non-blocking socket is empty, so signals that arrived together lead to one
    // exit request.
    while (::read(d_->fds[0], &byte, 1) == 1) {
      qCInfo(lcDesktop) << "termination signal" << byte << "received";
    }
    exit.requestExit(0);
  });

  // Installed last, once the write end and its reader are ready.
  struct sigaction action {};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &action, &d_->previous[i]);
  }
}

TerminationWatcher::~TerminationWatcher() {
  if (d_->fds[0] < 0) return;
  // The old handlers come back before the descriptors close, so that a late signal cannot write to
  // a closed one.
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &d_->previous[i], nullptr);
  }
  gWriteEnd = -1;
  d_->notifier.reset();
  ::close(d_->fds[0]);
  ::close(d_->fds[1]);
}

}  // namespace nimbo
