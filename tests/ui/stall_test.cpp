// The window never waits on the disk or on a child process: through a whole session of the real
// client (sign-in with a probe of 60 nodes, a connect in each mode, the tunnel service's
// installation through an installer that takes seconds) the UI thread makes none of the system
// calls that a busy machine can hold for a long time: flushing a file to the disk (fsync,
// fdatasync, as a preferences write does) and reaping a child (waitid, waitpid, wait4). It keeps
// serving its event loop in every phase. No clock is judged here; how long the thread does stall
// is the benchmark bench/ui/stall_bench.cpp.
//
// The calls are counted by definitions in this program that take precedence over the C
// library's for the whole process, Qt's libraries included, and then pass each call on.
#include <dlfcn.h>
#include <pthread.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "stall_session.h"

namespace {

// The thread that runs the test, which is the UI thread.
std::atomic<bool> watching{false};
pthread_t uiThread;
std::mutex callsMutex;
std::vector<std::string> uiThreadCalls;

void noteCall(const char* name) {
  if (!watching.load() || !pthread_equal(pthread_self(), uiThread)) return;
  const std::lock_guard lock(callsMutex);
  uiThreadCalls.emplace_back(name);
}

template <typename Function>
Function next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int fsync(int fd) {
  noteCall("fsync");
  static const auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int fdatasync(int fd) {
  noteCall("fdatasync");
  static const auto real = next<int (*)(int)>("fdatasync");
  return real(fd);
}

int waitid(idtype_t type, id_t id, siginfo_t* info, int options) {
  // A poll that cannot wait (WNOHANG) is no stall.
  if ((options & WNOHANG) == 0) noteCall("waitid");
  static const auto real = next<int (*)(idtype_t, id_t, siginfo_t*, int)>("waitid");
  return real(type, id, info, options);
}

pid_t waitpid(pid_t pid, int* status, int options) {
  if ((options & WNOHANG) == 0) noteCall("waitpid");
  static const auto real = next<pid_t (*)(pid_t, int*, int)>("waitpid");
  return real(pid, status, options);
}

pid_t wait4(pid_t pid, int* status, int options, struct rusage* usage) {
  if ((options & WNOHANG) == 0) noteCall("wait4");
  static const auto real = next<pid_t (*)(pid_t, int*, int, struct rusage*)>("wait4");
  return real(pid, status, options, usage);
}

}  // extern "C"

namespace nimbo::test {
namespace {

TEST(StallTest, TheUiThreadNeverWaitsOnTheDiskOrAChildProgram) {
  if (const std::optional<std::string> missing = missingForSession()) GTEST_SKIP() << *missing;

  // A check of the counting itself: a flush on this thread is seen.
  uiThread = pthread_self();
  watching.store(true);
  {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    ::fsync(fileno(file));
    std::fclose(file);
  }
  ASSERT_EQ(uiThreadCalls, std::vector<std::string>{"fsync"}) << "the calls are not counted";
  watching.store(false);
  uiThreadCalls.clear();

  std::vector<StallMonitor::Phase> phases;
  std::vector<std::pair<QString, std::vector<std::string>>> callsByPhase;
  {
    Session session;
    // The test's own set-up writes the preferences it starts from; the client's calls count
    // from here.
    session.setUp();
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    watching.store(true);
    driveSession(session, phases, [&](const QString& name) {
      const std::lock_guard lock(callsMutex);
      if (!callsByPhase.empty()) callsByPhase.back().second = std::exchange(uiThreadCalls, {});
      callsByPhase.push_back({name, {}});
    });
    const std::lock_guard lock(callsMutex);
    if (!callsByPhase.empty()) callsByPhase.back().second = std::exchange(uiThreadCalls, {});
  }
  watching.store(false);
  ASSERT_FALSE(testing::Test::HasFatalFailure());

  for (const auto& [phase, calls] : callsByPhase) {
    std::string joined;
    for (const std::string& call : calls) joined += (joined.empty() ? "" : ", ") + call;
    EXPECT_TRUE(calls.empty()) << "the UI thread waited in " << joined << " during \""
                               << phase.toStdString() << "\"";
  }
  // For the record, not judged: how long the thread went without serving its loop.
  for (const StallMonitor::Phase& phase : phases) {
    EXPECT_GT(phase.samples, 0) << "the event loop never ran in " << phase.name.toStdString();
    std::printf("  %7s / %6s ms  %s\n", qPrintable(millis(phase.worst)),
                qPrintable(millis(phase.worstOwn)), qPrintable(phase.name));
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace nimbo::test
