// Runs a coroutine to completion on the test's own thread, spinning the Qt event loop.
#pragma once

#include <QCoroTask>
#include <utility>

namespace nimbo::test {

template <typename T>
T run(QCoro::Task<T>&& task) {
  return QCoro::waitFor(std::move(task));
}

inline void run(QCoro::Task<>&& task) { QCoro::waitFor(std::move(task)); }

}  // namespace nimbo::test
