// How long the UI thread goes without serving its event loop through a whole session of the real
// client (sign-in with a probe of 60 nodes, a connect in each mode, the tunnel service's
// installation), over several fresh sessions, and where it was while it stalled.
//
// Prints, for each phase, the longest stall of each run as measured and without the time the
// thread waited for a processor (min / median / max over the runs), then a profile of the long
// stalls: the functions found most often on the UI thread's stack while it stalled, and the
// stack of each of the longest stalls. Run it through bench/ui/stall-run, which gives it the
// test programs' environment. NIMBO_STALL_RUNS sets the number of sessions (3).
#include <gtest/gtest.h>

#include <QHash>
#include <algorithm>
#include <cstdio>
#include <map>

#include "stall_sampler.h"
#include "stall_session.h"

namespace nimbo::test {
namespace {

// Stalls shorter than this are not profiled: they are within a frame or two.
constexpr auto kProfiledStall = 20ms;

QString range(std::vector<std::chrono::microseconds> figures) {
  if (figures.empty()) return u"-"_s;
  std::sort(figures.begin(), figures.end());
  return u"%1 / %2 / %3"_s.arg(millis(figures.front()), millis(figures[figures.size() / 2]),
                               millis(figures.back()));
}

// Frames that say nothing about what stalled: the event loop's own, the sampler's, libc's entry.
bool isNoise(const QString& frame) {
  return frame.startsWith(u"QCoreApplication::"_s) || frame.startsWith(u"QEventLoop::"_s) ||
         frame.startsWith(u"QEventDispatcher"_s) || frame.startsWith(u"QApplication"_s) ||
         frame.startsWith(u"QGuiApplication"_s) || frame.startsWith(u"g_main_"_s) ||
         frame.startsWith(u"__libc_start"_s) || frame.startsWith(u"_start"_s) ||
         frame.startsWith(u"main "_s) || frame.contains(u"testing::"_s) ||
         frame.startsWith(u"RUN_ALL_TESTS"_s) || frame.contains(u"_Test::TestBody"_s) ||
         frame.contains(u"StallSampler"_s) || frame.startsWith(u"libc.so"_s);
}

TEST(StallBench, UiThreadStallsThroughAWholeSession) {
  if (const std::optional<std::string> missing = missingForSession()) GTEST_SKIP() << *missing;
  const int sessions = qEnvironmentVariableIsSet("NIMBO_STALL_RUNS")
                           ? std::max(1, qEnvironmentVariableIntValue("NIMBO_STALL_RUNS"))
                           : 3;

  bench::StallSampler sampler;
  QStringList phaseNames;
  std::map<QString, std::vector<std::chrono::microseconds>> worst;
  std::map<QString, std::vector<std::chrono::microseconds>> worstOwn;
  for (int run = 1; run <= sessions; ++run) {
    std::vector<StallMonitor::Phase> phases;
    {
      Session session;
      session.setUp();
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      driveSession(session, phases, [&](const QString& name) {
        if (!phaseNames.contains(name)) phaseNames.append(name);
        sampler.setPhase(static_cast<int>(phaseNames.indexOf(name)) + 1);
      });
      sampler.setPhase(0);
      ASSERT_FALSE(testing::Test::HasFatalFailure());
    }
    for (const StallMonitor::Phase& phase : phases) {
      worst[phase.name].push_back(phase.worst);
      worstOwn[phase.name].push_back(phase.worstOwn);
    }
    std::printf("run %d done (load average %s)\n", run, qPrintable(loadAverage()));
    std::fflush(stdout);
  }

  std::printf("\nlongest UI-thread stall per phase over %d runs, min / median / max, in ms:\n",
              sessions);
  std::printf("  %-24s %-24s %s\n", "as measured", "without processor wait", "phase");
  for (const QString& name : std::as_const(phaseNames)) {
    std::printf("  %-24s %-24s %s\n", qPrintable(range(worst[name])),
                qPrintable(range(worstOwn[name])), qPrintable(name));
  }

  sampler.resolveNames();
  // Only the measured phases: the set-up and tear-down of a session are the benchmark's own.
  std::vector<bench::StallSampler::Stall> stalls;
  for (bench::StallSampler::Stall& stall : sampler.stalls(kProfiledStall)) {
    if (stall.phase > 0) stalls.push_back(std::move(stall));
  }
  QHash<QString, int> inclusive;
  int sampled = 0;
  for (const bench::StallSampler::Stall& stall : stalls) {
    for (const bench::StallSampler::Sample* sample : stall.samples) {
      ++sampled;
      QSet<QString> once;
      for (const QString& frame : sampler.describe(*sample)) {
        if (!isNoise(frame)) once.insert(frame);
      }
      for (const QString& frame : std::as_const(once)) ++inclusive[frame];
    }
  }
  std::printf(
      "\n%zu stalls of %lld ms or more, %d stack samples; functions on the stack in "
      "most samples:\n",
      stalls.size(), static_cast<long long>(kProfiledStall.count()), sampled);
  QList<std::pair<int, QString>> ranked;
  for (auto it = inclusive.cbegin(); it != inclusive.cend(); ++it)
    ranked.append({it.value(), it.key()});
  std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a > b; });
  for (qsizetype i = 0; i < std::min<qsizetype>(ranked.size(), 40); ++i) {
    std::printf("  %5.1f %%  %s\n", 100.0 * ranked[i].first / std::max(sampled, 1),
                qPrintable(ranked[i].second.left(160)));
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(stalls.size(), 6); ++i) {
    const bench::StallSampler::Stall& stall = stalls[i];
    const QString phase =
        stall.phase <= phaseNames.size() ? phaseNames.at(stall.phase - 1) : u"?"_s;
    std::printf("\nstall of at least %.1f ms in \"%s\", %zu samples; the middle one:\n",
                static_cast<double>(stall.lengthUs) / 1000.0, qPrintable(phase),
                stall.samples.size());
    int shown = 0;
    for (const QString& frame : sampler.describe(*stall.samples[stall.samples.size() / 2])) {
      if (isNoise(frame)) continue;
      std::printf("    %s\n", qPrintable(frame.left(200)));
      if (++shown == 30) break;
    }
  }
  std::fflush(stdout);
}

}  // namespace
}  // namespace nimbo::test
