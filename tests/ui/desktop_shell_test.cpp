// The tray shell, the exit coordinator and the termination signals. No tray host runs on the
// test display, so the shell is told whether a tray exists; everything else is the real thing.
#include "desktop/desktop_shell.h"
#include "text/app_text.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <QAction>
#include <QCoroTimer>
#include <QMenu>
#include <QTest>

#include "desktop/exit_coordinator.h"
#include "desktop/termination_watcher.h"
#include "notifications/tray_notifier.h"
#include "qt_print.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// What an exit did: the cleanup's run and the exit codes handed to the event loop.
struct ExitLog {
  // Counted when the cleanup starts, while cleanupFinished is set at its end: 1 with false means a
  // run cut short, 1 with true a complete one.
  int cleanups = 0;
  bool cleanupFinished = false;
  // A list and not just the last code, so that a second quit would show up in the comparison.
  QList<int> quits;
};

// The captures live in the returned closure, not in the coroutine's frame, so a run suspended in
// the sleep needs both the closure and the log alive until it ends.
ExitCoordinator::Cleanup recordingCleanup(ExitLog& log, std::chrono::milliseconds takes = 0ms) {
  return [&log, takes]() -> QCoro::Task<> {
    ++log.cleanups;
    if (takes > 0ms) co_await QCoro::sleepFor(takes);
    log.cleanupFinished = true;
  };
}

// Takes the place of ending the event loop: the code is only noted, and the test goes on to check
// the state after the exit.
ExitCoordinator::Quit recordingQuit(ExitLog& log) {
  return [&log](int code) { log.quits.append(code); };
}

// Keeps the event loop turning while it polls, which the timers behind cleanups and bounds need;
// gives false once ms has passed.
bool waitFor(const std::function<bool()>& condition, int ms = 5000) {
  return QTest::qWaitFor(condition, ms);
}

class ShellTest : public testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    window.resize(320, 240);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    shell.init();
  }
  bool withTray() const { return GetParam(); }
  // One pass over the pending events follows the close. A cleanup may need longer, so tests that
  // expect an exit also use waitFor.
  void close() {
    window.close();
    QCoreApplication::processEvents();
  }

  // The order of these members matters: exit refers to log, and shell to window and exit. They are
  // built from top to bottom and destroyed in reverse, so each outlives its users.
  QWindow window;
  ExitLog log;
  ExitCoordinator exit{recordingCleanup(log), 2s, recordingQuit(log)};
  DesktopShell shell{window, exit,
                     DesktopShellOptions{.trayAvailable = [this] { return withTray(); }}};
};

TEST_P(ShellTest, CloseHidesToTrayOrEndsTheClient) {
  close();
  EXPECT_FALSE(window.isVisible());
  if (withTray()) {
    EXPECT_TRUE(shell.hasTray());
    EXPECT_FALSE(exit.exiting());
    EXPECT_TRUE(log.quits.isEmpty());
  } else {
    // Nothing could bring a hidden window back: the close ends the client, cleanly.
    ASSERT_TRUE(waitFor([&] { return !log.quits.isEmpty(); }));
    EXPECT_EQ(log.cleanups, 1);
    EXPECT_EQ(log.quits, QList<int>{0});
  }
}

TEST_P(ShellTest, MinimiseHidesOnlyWithATray) {
  window.showMinimized();
  QCoreApplication::processEvents();
  // Qt counts a minimised window as visible, so without a tray true is expected; with one the
  // shell has hidden it.
  EXPECT_EQ(window.isVisible(), !withTray());
  EXPECT_FALSE(exit.exiting());
}

INSTANTIATE_TEST_SUITE_P(Tray, ShellTest, testing::Bool(),
                         [](const auto& info) { return info.param ? "withTray" : "withoutTray"; });

// A suite of its own, so that it can be instantiated with true alone; every test here relies on a
// tray.
class TrayTest : public ShellTest {};

TEST_P(TrayTest, IconTooltipAndMenu) {
  ASSERT_TRUE(shell.hasTray());
  EXPECT_EQ(shell.trayIcon()->toolTip(), u"Nimbo Client"_s);
  EXPECT_FALSE(shell.trayIcon()->icon().isNull());
  // The list holds pointers to the menu's own actions, so the later text checks see whether
  // setMenuTexts changed these same items.
  const QList<QAction*> actions = shell.trayMenu()->actions();
  ASSERT_EQ(actions.size(), 3);
  EXPECT_EQ(actions[0]->text(), u"显示主界面"_s);
  EXPECT_TRUE(actions[1]->isSeparator());
  EXPECT_EQ(actions[2]->text(), u"退出"_s);
  // A second init adds nothing.
  shell.init();
  EXPECT_EQ(shell.trayMenu()->actions().size(), 3);
  EXPECT_NE(trayMessageSink(), nullptr);
  // The user's language, and back.
  const AppText english(AppLocale::en);
  shell.setMenuTexts(english.message(DesktopShell::kShowItem),
                     english.message(DesktopShell::kExitItem));
  EXPECT_EQ(actions[0]->text(), u"Show window"_s);
  EXPECT_EQ(actions[2]->text(), u"Quit"_s);
  // The constants are themselves the Chinese texts, so passing them untranslated restores the
  // first state.
  shell.setMenuTexts(DesktopShell::kShowItem, DesktopShell::kExitItem);
  EXPECT_EQ(actions[2]->text(), u"退出"_s);
}

TEST_P(TrayTest, LeftClickAndShowItemBringTheWindowBack) {
  window.showMinimized();
  QCoreApplication::processEvents();
  ASSERT_FALSE(window.isVisible());
  // Emitted by hand in place of a tray host. Context must leave the window hidden; only Trigger
  // brings it back.
  Q_EMIT shell.trayIcon()->activated(QSystemTrayIcon::Context);
  EXPECT_FALSE(window.isVisible());
  Q_EMIT shell.trayIcon()->activated(QSystemTrayIcon::Trigger);
  EXPECT_TRUE(window.isVisible());
  // Checked apart from visibility, because a window can be visible and still minimised.
  EXPECT_FALSE(window.windowStates().testFlag(Qt::WindowMinimized));

  close();
  ASSERT_FALSE(window.isVisible());
  shell.trayMenu()->actions()[0]->trigger();
  EXPECT_TRUE(window.isVisible());
}

TEST_P(TrayTest, ExitItemRemovesTheTrayAndEndsAfterTheCleanup) {
  shell.trayMenu()->actions()[2]->trigger();
  // No event has been processed since the trigger, so tray, message sink and window must be gone
  // before the cleanup is waited for.
  EXPECT_FALSE(shell.hasTray());
  EXPECT_EQ(trayMessageSink(), nullptr);
  EXPECT_FALSE(window.isVisible());
  ASSERT_TRUE(waitFor([&] { return !log.quits.isEmpty(); }));
  EXPECT_TRUE(log.cleanupFinished);
  EXPECT_EQ(log.quits, QList<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Tray, TrayTest, testing::Values(true),
                         [](const auto&) { return "withTray"; });

TEST(ExitCoordinator, RunsTheCleanupOnceThenQuits) {
  ExitLog log;
  ExitCoordinator exit(recordingCleanup(log, 50ms), 2s, recordingQuit(log));
  exit.requestExit(3);
  // Arrives while the 50 ms cleanup is suspended: it starts no second run, and its code 5 is
  // dropped in favour of 3.
  exit.requestExit(5);
  EXPECT_TRUE(log.quits.isEmpty());
  ASSERT_TRUE(waitFor([&] { return !log.quits.isEmpty(); }));
  EXPECT_EQ(log.cleanups, 1);
  EXPECT_TRUE(log.cleanupFinished);
  EXPECT_EQ(log.quits, QList<int>{3});
}

TEST(ExitCoordinator, AHangingCleanupIsCutShortByTheBound) {
  ExitLog log;
  ExitCoordinator exit(recordingCleanup(log, 1500ms), 200ms, recordingQuit(log));
  // Starts as true, so the check below also fails if cleanupDone is not emitted.
  bool inTime = true;
  QObject::connect(&exit, &ExitCoordinator::cleanupDone, [&](bool done) { inTime = done; });
  QElapsedTimer timer;
  timer.start();
  exit.requestExit();
  ASSERT_TRUE(waitFor([&] { return !log.quits.isEmpty(); }));
  // Slightly under the 200 ms bound, to allow for a timer that fires a little early.
  EXPECT_GE(timer.elapsed(), 190);
  EXPECT_FALSE(inTime);
  EXPECT_FALSE(log.cleanupFinished);
  // The abandoned cleanup still refers to this test's log: let it run out before they go, so it
  // neither writes to a dead frame nor stays behind as a suspended coroutine.
  ASSERT_TRUE(waitFor([&] { return log.cleanupFinished; }));
  EXPECT_EQ(log.quits.size(), 1);
}

TEST(ExitCoordinator, AFailingCleanupStillEnds) {
  ExitLog log;
  // Without co_await or co_return this lambda is an ordinary function: the exception leaves the
  // call itself and not an awaited task.
  ExitCoordinator exit([]() -> QCoro::Task<> { throw std::runtime_error("no core"); }, 2s,
                       recordingQuit(log));
  exit.requestExit();
  ASSERT_TRUE(waitFor([&] { return !log.quits.isEmpty(); }));
}

TEST(ExitCoordinator, FinishBlockingWaitsForTheCleanup) {
  ExitLog log;
  ExitCoordinator exit(recordingCleanup(log, 80ms), 2s, recordingQuit(log));
  exit.finishBlocking();
  EXPECT_TRUE(log.cleanupFinished);
  EXPECT_TRUE(log.quits.isEmpty());
  // A later exit does not clean up twice.
  exit.requestExit();
  EXPECT_EQ(log.cleanups, 1);
  // Read without waiting: with the cleanup already done, the request quits at once.
  EXPECT_EQ(log.quits, QList<int>{0});
}

class Signals : public testing::TestWithParam<int> {};

TEST_P(Signals, EndTheClientThroughTheCleanup) {
  ExitLog log;
  ExitCoordinator exit(recordingCleanup(log, 20ms), 2s, recordingQuit(log));
  {
    // The inner scope ends the watcher before the coordinator it was given, but only after the
    // quit has been seen.
    TerminationWatcher watcher(exit);
    // Needs the watcher in place: the default action of all three signals would end the test
    // program.
    ASSERT_EQ(::raise(GetParam()), 0);
    ASSERT_TRUE(waitFor([&] { return !log.quits.isEmpty(); }));
  }
  EXPECT_TRUE(log.cleanupFinished);
  EXPECT_EQ(log.quits, QList<int>{0});
}

INSTANTIATE_TEST_SUITE_P(Posix, Signals, testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
}  // namespace nimbo
