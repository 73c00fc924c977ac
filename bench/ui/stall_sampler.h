// Where the UI thread is while it stalls: a watcher thread notices that the thread has not served
// its event loop for a while and takes the thread's stack with a signal, every few milliseconds
// until the loop runs again. The stacks are put into names only at the end (addr2line over each
// module), so the sampling itself costs the stalled thread a few microseconds.
#pragma once

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>

#include <QCoreApplication>
#include <QEvent>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

namespace nimbo::bench {

class StallSampler : public QObject {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr int kDepth = 64;
  static constexpr std::size_t kSlots = 20000;

  struct Sample {
    std::array<void*, kDepth> frames{};
    int depth = 0;
    int phase = 0;
    // When the thread last served its loop: the samples of one stall share it.
    std::int64_t stallStartUs = 0;
    std::int64_t takenUs = 0;
    std::atomic<bool> ready{false};
  };

  // Samples the calling thread once it has not served its loop for `after`.
  explicit StallSampler(std::chrono::milliseconds after = std::chrono::milliseconds(10))
      : after_(after),
        target_(pthread_self()),
        beat_(static_cast<QEvent::Type>(QEvent::registerEventType())),
        samples_(std::make_unique<Sample[]>(kSlots)) {
    instance().store(this);
    // The first backtrace loads the unwinder; that must not happen inside the signal handler.
    void* warm[4];
    backtrace(warm, 4);
    struct sigaction action {};
    action.sa_handler = &StallSampler::onSignal;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(kSignal, &action, &previous_);
    lastServedUs_.store(nowUs());
    watcher_ = std::thread([this] { watch(); });
  }

  ~StallSampler() override {
    stopping_.store(true);
    watcher_.join();
    sigaction(kSignal, &previous_, nullptr);
    instance().store(nullptr);
    QCoreApplication::removePostedEvents(this);
  }

  StallSampler(const StallSampler&) = delete;
  StallSampler& operator=(const StallSampler&) = delete;

  void setPhase(int phase) { phase_.store(phase); }

  struct Stall {
    int phase = 0;
    std::int64_t lengthUs = 0;
    std::vector<const Sample*> samples;
  };

  // The stalls seen so far that lasted at least minimum, longest first.
  std::vector<Stall> stalls(std::chrono::milliseconds minimum) const {
    std::map<std::int64_t, Stall> byStart;
    const std::size_t taken = std::min(next_.load(), kSlots);
    for (std::size_t i = 0; i < taken; ++i) {
      const Sample& sample = samples_[i];
      if (!sample.ready.load(std::memory_order_acquire)) continue;
      Stall& stall = byStart[sample.stallStartUs];
      stall.phase = sample.phase;
      stall.lengthUs = std::max(stall.lengthUs, sample.takenUs - sample.stallStartUs);
      stall.samples.push_back(&sample);
    }
    std::vector<Stall> result;
    for (auto& [start, stall] : byStart) {
      if (stall.lengthUs >= std::chrono::microseconds(minimum).count()) result.push_back(stall);
    }
    std::sort(result.begin(), result.end(),
              [](const Stall& a, const Stall& b) { return a.lengthUs > b.lengthUs; });
    return result;
  }

  // "function (file:line)" for each frame of the sample, innermost first, the sampler's own
  // frames left out.
  QStringList describe(const Sample& sample) {
    QStringList lines;
    for (int i = 2; i < sample.depth; ++i)
      lines.append(name(sample.frames[static_cast<std::size_t>(i)]));
    return lines;
  }

  // Puts every sampled address into a name at once, one addr2line per module.
  void resolveNames() {
    std::map<QString, std::vector<std::pair<void*, std::uintptr_t>>> byModule;
    const std::size_t taken = std::min(next_.load(), kSlots);
    std::set<void*> seen;
    for (std::size_t i = 0; i < taken; ++i) {
      const Sample& sample = samples_[i];
      for (int f = 0; f < sample.depth; ++f) {
        void* address = sample.frames[static_cast<std::size_t>(f)];
        if (!seen.insert(address).second || names_.contains(address)) continue;
        Dl_info info{};
        if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) {
          names_.insert(address, QStringLiteral("?"));
          continue;
        }
        // A return address points after the call; the call itself is one byte before.
        const auto offset = reinterpret_cast<std::uintptr_t>(address) -
                            reinterpret_cast<std::uintptr_t>(info.dli_fbase) - 1;
        byModule[QString::fromLocal8Bit(info.dli_fname)].emplace_back(address, offset);
      }
    }
    for (const auto& [module, addresses] : byModule) {
      QStringList arguments{QStringLiteral("-f"), QStringLiteral("-C"), QStringLiteral("-e"),
                            module};
      for (const auto& entry : addresses) {
        arguments.append(QStringLiteral("0x") + QString::number(entry.second, 16));
      }
      QProcess addr2line;
      addr2line.start(QStringLiteral("addr2line"), arguments);
      addr2line.waitForFinished(120000);
      const QStringList output =
          QString::fromLocal8Bit(addr2line.readAllStandardOutput()).split(QLatin1Char('\n'));
      const QString shortModule = module.section(QLatin1Char('/'), -1);
      for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto line = static_cast<qsizetype>(2 * i);
        QString function = line < output.size() ? output.at(line) : QString();
        QString place = line + 1 < output.size() ? output.at(line + 1) : QString();
        if (function.isEmpty() || function == QLatin1String("??")) function = shortModule;
        place = place.section(QLatin1Char('/'), -2);
        names_.insert(addresses[i].first,
                      place.startsWith(QLatin1String("??"))
                          ? function
                          : function + QStringLiteral("  (") + place + QLatin1Char(')'));
      }
    }
  }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != beat_) return QObject::event(event);
    lastServedUs_.store(nowUs());
    return true;
  }

 private:
  static constexpr int kSignal = SIGPROF;

  static std::atomic<StallSampler*>& instance() {
    static std::atomic<StallSampler*> current{nullptr};
    return current;
  }

  static std::int64_t nowUs() {
    return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
        .count();
  }

  static void onSignal(int) {
    StallSampler* self = instance().load();
    if (self == nullptr) return;
    const std::size_t slot = self->next_.fetch_add(1);
    if (slot >= kSlots) return;
    Sample& sample = self->samples_[slot];
    sample.depth = backtrace(sample.frames.data(), kDepth);
    sample.phase = self->phase_.load();
    sample.stallStartUs = self->lastServedUs_.load();
    sample.takenUs = nowUs();
    sample.ready.store(true, std::memory_order_release);
  }

  void watch() {
    std::int64_t lastSample = 0;
    while (!stopping_.load()) {
      QCoreApplication::postEvent(this, new QEvent(beat_));
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      const std::int64_t now = nowUs();
      const std::int64_t served = lastServedUs_.load();
      // Every 4 ms of a stall once it is `after` long: a stall of 100 ms gives some 20 stacks.
      if (now - served >= std::chrono::microseconds(after_).count() && now - lastSample >= 4000) {
        lastSample = now;
        pthread_kill(target_, kSignal);
      }
    }
  }

  QString name(void* address) const { return names_.value(address, QStringLiteral("?")); }

  const std::chrono::milliseconds after_;
  const pthread_t target_;
  const QEvent::Type beat_;
  std::unique_ptr<Sample[]> samples_;
  std::atomic<std::size_t> next_{0};
  std::atomic<int> phase_{0};
  std::atomic<std::int64_t> lastServedUs_{0};
  std::atomic<bool> stopping_{false};
  struct sigaction previous_ {};
  std::thread watcher_;
  QMap<void*, QString> names_;
};

}  // namespace nimbo::bench
