// Runs a coroutine to completion on the test's own thread, spinning the Qt event loop, and
// hands back its result or rethrows its failure.
#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <exception>
#include <optional>
#include <utility>

namespace nimbo::test {
namespace detail {

// Lives in run()'s stack frame and is filled in by capture() through a pointer, so the two share
// it without copying.
struct Outcome {
  std::exception_ptr error;
  bool done = false;
  QEventLoop* loop = nullptr;
  // A null loop means wait() has not begun to block, so setting done is enough.
  void finish() {
    done = true;
    if (loop) loop->quit();
  }
};

template <typename T>
QCoro::Task<> capture(QCoro::Task<T> task, std::optional<T>* result, Outcome* outcome) {
  try {
    result->emplace(co_await std::move(task));
  } catch (...) {
    // The exception is stored, not let out, so finish() still ends the loop and run() can rethrow
    // it.
    outcome->error = std::current_exception();
  }
  outcome->finish();
}

inline QCoro::Task<> capture(QCoro::Task<> task, Outcome* outcome) {
  try {
    co_await std::move(task);
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->finish();
}

inline void wait(Outcome& outcome) {
  // A task that finished without suspending found no loop to quit; entering exec() now would hang.
  if (outcome.done) return;
  QEventLoop loop;
  outcome.loop = &loop;
  loop.exec();
  outcome.loop = nullptr;
}

}  // namespace detail

template <typename T>
T run(QCoro::Task<T>&& task) {
  std::optional<T> result;
  detail::Outcome outcome;
  // capture() starts running inside this call; runner holds the coroutine while the loop spins.
  auto runner = detail::capture(std::move(task), &result, &outcome);
  detail::wait(outcome);
  if (outcome.error) std::rethrow_exception(outcome.error);
  return std::move(*result);
}

inline void run(QCoro::Task<>&& task) {
  detail::Outcome outcome;
  auto runner = detail::capture(std::move(task), &outcome);
  detail::wait(outcome);
  if (outcome.error) std::rethrow_exception(outcome.error);
}

}  // namespace nimbo::test
