// Measures how long the thread that creates it goes without serving its event loop. A helper
// thread posts a stamped event every two milliseconds; how late the loop handles each one is the
// stall it was in at the time. Only the event loop is judged: a nested loop that keeps serving
// events is no stall, a blocking call is.
//
// On a loaded machine a thread that is ready to run still waits for a processor, and that wait
// is the machine's, not the program's. The kernel counts it per thread (the second figure of
// /proc/self/task/TID/schedstat), so each stall is also given without it: the time the thread
// spent working or blocked.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QList>
#include <QObject>
#include <QString>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace nimbo::test {

class StallMonitor : public QObject {
 public:
  using Clock = std::chrono::steady_clock;

  struct Phase {
    QString name;
    // As measured, and without the time the thread waited for a processor.
    std::chrono::microseconds worst{0};
    std::chrono::microseconds worstOwn{0};
    int samples = 0;
  };

  StallMonitor() : type_(static_cast<QEvent::Type>(QEvent::registerEventType())) {
    const QByteArray path = "/proc/self/task/" + QByteArray::number(gettid()) + "/schedstat";
    schedstat_ = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    waited_ = processorWait();
    poster_ = std::thread([this] {
      while (!stopping_.load()) {
        QCoreApplication::postEvent(this, new Stamp(type_, Clock::now()));
        // The pace of the stamps, not a wait: each one measures how late the loop takes it.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }

  ~StallMonitor() override {
    stopping_.store(true);
    poster_.join();
    QCoreApplication::removePostedEvents(this);
    if (schedstat_ >= 0) ::close(schedstat_);
  }

  StallMonitor(const StallMonitor&) = delete;
  StallMonitor& operator=(const StallMonitor&) = delete;

  // Later samples count for this phase.
  void beginPhase(const QString& name) { phases_.push_back({name}); }

  const std::vector<Phase>& phases() const { return phases_; }

  std::chrono::microseconds worst() const {
    std::chrono::microseconds worst{0};
    for (const Phase& phase : phases_) worst = std::max(worst, phase.worst);
    return worst;
  }

  std::chrono::microseconds worstOwn() const {
    std::chrono::microseconds worst{0};
    for (const Phase& phase : phases_) worst = std::max(worst, phase.worstOwn);
    return worst;
  }

  // Whether the kernel tells this thread's waits for a processor apart.
  bool seesProcessorWait() const { return schedstat_ >= 0; }

 protected:
  bool event(QEvent* event) override {
    if (event->type() != type_) return QObject::event(event);
    const auto late = std::chrono::duration_cast<std::chrono::microseconds>(
        Clock::now() - static_cast<Stamp*>(event)->posted);
    // The wait counted since the last sample covers at least this event's time in the queue.
    const std::chrono::microseconds waited = processorWait();
    const std::chrono::microseconds own = late - std::min(late, waited - waited_);
    waited_ = waited;
    if (!phases_.empty()) {
      Phase& phase = phases_.back();
      phase.worst = std::max(phase.worst, late);
      phase.worstOwn = std::max(phase.worstOwn, own);
      ++phase.samples;
    }
    return true;
  }

 private:
  struct Stamp : QEvent {
    Stamp(QEvent::Type type, Clock::time_point at) : QEvent(type), posted(at) {}
    Clock::time_point posted;
  };

  // This thread's time spent ready to run but waiting for a processor, so far.
  std::chrono::microseconds processorWait() const {
    char text[128];
    if (schedstat_ < 0) return {};
    const ssize_t size = ::pread(schedstat_, text, sizeof text - 1, 0);
    if (size <= 0) return {};
    text[size] = '\0';
    const QList<QByteArray> fields = QByteArray(text).simplified().split(' ');
    if (fields.size() < 2) return {};
    return std::chrono::microseconds(fields[1].toLongLong() / 1000);
  }

  const QEvent::Type type_;
  int schedstat_ = -1;
  std::chrono::microseconds waited_{0};
  std::vector<Phase> phases_;
  std::atomic<bool> stopping_{false};
  std::thread poster_;
};

}  // namespace nimbo::test
