// The preferences files are read and written on one thread of their own, one piece of work after
// the other in the order given. Writing them ends in a flush to the disk, which a busy machine
// can hold for a long time; on the UI thread that time would be a frozen window.
#pragma once

#include <QCoroTask>
#include <functional>

namespace nimbo {

// Runs fileWork on the preferences thread once everything given to it before has run, and
// resumes the caller on its own thread. What fileWork throws is thrown to the caller.
QCoro::Task<> onPreferencesThread(std::function<void()> fileWork);

}  // namespace nimbo
