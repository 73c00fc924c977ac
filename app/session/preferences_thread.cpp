#include "session/preferences_thread.h"

#include <QCoroFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <exception>
#include <utility>

namespace nimbo {
namespace {

// One thread, so that the work runs in the order it was given: a later write never lands
// before an earlier one, and a read sees every write given before it.
QThreadPool& preferencesThread() {
  static QThreadPool* pool = [] {
    auto* thread = new QThreadPool;
    thread->setMaxThreadCount(1);
    thread->setExpiryTimeout(30000);
    return thread;
  }();
  return *pool;
}

}  // namespace

QCoro::Task<> onPreferencesThread(std::function<void()> fileWork) {
  QFuture<std::exception_ptr> done =
      QtConcurrent::run(&preferencesThread(), [work = std::move(fileWork)]() -> std::exception_ptr {
        try {
          work();
          return nullptr;
        } catch (...) {
          return std::current_exception();
        }
      });
  const std::exception_ptr failure = co_await std::move(done);
  if (failure) std::rethrow_exception(failure);
}

}  // namespace nimbo
