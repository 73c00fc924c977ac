/*
 * Turns POSIX end signals into requested() on the event loop by way of a socket pair. The handler
 * writes a byte to the global write end, and the notifier on the read end drains it, records the
 * request and emits the signal. The destructor puts the previous signal handling back before it
 * closes the pair.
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

#include "end_requests/end_request_watcher.h"

Q_DECLARE_LOGGING_CATEGORY(lcEndRequests)

namespace nimbo {
namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// A signal handler may only write to a descriptor; the event loop reads the other end.
int gWriteEnd = -1;

extern "C" void onEndSignal(int signalNumber) {
  // The interrupted code must find errno as it left it, whatever write() does to it.
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signalNumber);
  if (gWriteEnd >= 0) {
    [[maybe_unused]] const ssize_t written = ::write(gWriteEnd, &byte, 1);
  }
  errno = saved;
}

}  // namespace

struct EndRequestWatcher::Private {
  // Still -1 when the pair could not be made, which tells the destructor that no handler was
  // installed.
  std::array<int, 2> fds{-1, -1};
  std::array<struct sigaction, kSignals.size()> previous{};
  bool pipeIgnored = false;
  struct sigaction previousPipe {};
  std::unique_ptr<QSocketNotifier> notifier;
};

EndRequestWatcher::EndRequestWatcher(Options options, QObject* parent)
    : QObject(parent), d_(std::make_unique<Private>()) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, d_->fds.data()) != 0) {
    qCWarning(lcEndRequests) << "end requests are not watched:" << std::strerror(errno);
    return;
  }
  ::fcntl(d_->fds[0], F_SETFL, ::fcntl(d_->fds[0], F_GETFL) | O_NONBLOCK);
  ::fcntl(d_->fds[1], F_SETFL, ::fcntl(d_->fds[1], F_GETFL) | O_NONBLOCK);
  gWriteEnd = d_->fds[1];

  d_->notifier = std::make_unique<QSocketNotifier>(d_->fds[0], QSocketNotifier::Read);
  connect(d_->notifier.get(), &QSocketNotifier::activated, this, [this] {
    unsigned char byte = 0;
    // The read end is non-blocking, so the loop ends when no byte is left. Several signals read in
    // one go give one requested().
    while (::read(d_->fds[0], &byte, 1) == 1) {
      qCInfo(lcEndRequests) << "signal" << byte << "received";
    }
    // Set before the signal goes out, so a directly connected receiver already sees received() as
    // true.
    received_ = true;
    Q_EMIT requested();
  });

  struct sigaction action {};
  action.sa_handler = onEndSignal;
  sigemptyset(&action.sa_mask);
  // SA_RESTART lets many interrupted system calls resume instead of failing with EINTR.
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &action, &d_->previous[i]);
  }
  if (options.ignoreBrokenPipe) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &d_->previousPipe);
    // Remembered so that the destructor restores SIGPIPE only if it was changed here.
    d_->pipeIgnored = true;
  }
}

EndRequestWatcher::~EndRequestWatcher() {
  if (d_->fds[0] < 0) return;
  for (std::size_t i = 0; i < kSignals.size(); ++i) {
    ::sigaction(kSignals[i], &d_->previous[i], nullptr);
  }
  if (d_->pipeIgnored) ::sigaction(SIGPIPE, &d_->previousPipe, nullptr);
  gWriteEnd = -1;
  // The notifier goes before the descriptor it watches is closed.
  d_->notifier.reset();
  ::close(d_->fds[0]);
  ::close(d_->fds[1]);
}

// Signals leave the process's end to its owner; nothing is held open here.
void EndRequestWatcher::markCleanupFinished() {}

}  // namespace nimbo
