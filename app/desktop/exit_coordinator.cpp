#include "desktop/exit_coordinator.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QPointer>

Q_LOGGING_CATEGORY(lcDesktop, "nimbo.desktop")

namespace nimbo {

ExitCoordinator::ExitCoordinator(Cleanup cleanup, std::chrono::milliseconds bound, Quit quit,
                                 QObject* parent)
    : QObject(parent), cleanup_(std::move(cleanup)), bound_(bound), quit_(std::move(quit)) {
  if (!quit_) quit_ = [](int exitCode) { QCoreApplication::exit(exitCode); };
  deadline_.setSingleShot(true);
  // A coarse timer may fire up to 5 % early; the cleanup is promised the whole bound.
  deadline_.setTimerType(Qt::PreciseTimer);
  connect(&deadline_, &QTimer::timeout, this, [this] {
    qCWarning(lcDesktop) << "cleanup before exit did not finish within" << bound_.count()
                         << "ms; ending anyway";
    finish(false);
  });
}

void ExitCoordinator::requestExit(int exitCode) {
  if (exiting_) return;
  exiting_ = true;
  exitCode_ = exitCode;
  Q_EMIT exitStarted();
  if (finished_) {
    quit_(exitCode_);
    return;
  }
  startCleanup();
}

void ExitCoordinator::finishBlocking() {
  startCleanup();
  // Events are processed directly rather than through a nested event loop: once the
  // application has been asked to quit, a new loop would return at once. The deadline timer
  // guarantees that an event comes.
  while (!finished_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

void ExitCoordinator::startCleanup() {
  if (started_) return;
  started_ = true;
  qCInfo(lcDesktop) << "stopping before exit";
  deadline_.start(bound_);
  runCleanup();  // started without waiting; finish() reports its end
}

QCoro::Task<> ExitCoordinator::runCleanup() {
  QPointer<ExitCoordinator> self(this);
  try {
    if (cleanup_) co_await cleanup_();
  } catch (const std::exception& error) {
    qCWarning(lcDesktop) << "cleanup before exit failed:" << error.what();
  } catch (...) {
    qCWarning(lcDesktop) << "cleanup before exit failed";
  }
  if (self) finish(true);
}

void ExitCoordinator::finish(bool inTime) {
  if (finished_) return;
  finished_ = true;
  deadline_.stop();
  Q_EMIT cleanupDone(inTime);
  if (exiting_) quit_(exitCode_);
}

}  // namespace nimbo
