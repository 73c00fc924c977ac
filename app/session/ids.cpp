/*
 * Builds text ids from a fixed prefix, the system clock and random characters, so that ids made
 * within the same clock tick still differ in all likelihood.
 */
#include "session/ids.h"

#include <chrono>
#include <random>

namespace nimbo {
namespace {

constexpr char kIdAlphabet[] = "0123456789abcdefghijklmnopqrstuvwxyz";
constexpr int kDeviceSuffixLength = 10;

std::mt19937_64& deviceIdGenerator() {
  // One generator for each thread, seeded on that thread's first call, so concurrent callers share
  // no generator state and need no lock.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  return generator;
}

template <typename Duration>
qint64 sinceEpoch() {
  return std::chrono::duration_cast<Duration>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

QString generateDeviceId() {
  QString id = QStringLiteral("device_") + QString::number(sinceEpoch<std::chrono::milliseconds>());
  // Both ends are inclusive: 0 to 35 index the 36 characters and leave out the terminating null at
  // 36.
  std::uniform_int_distribution<int> pick(0, 35);
  auto& generator = deviceIdGenerator();
  for (int i = 0; i < kDeviceSuffixLength; ++i) id += QLatin1Char(kIdAlphabet[pick(generator)]);
  return id;
}

QString generateRuleId() {
  std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<qint64> pick(0, 2147483646);
  return QStringLiteral("rule_") + QString::number(sinceEpoch<std::chrono::microseconds>(), 36) +
         QString::number(pick(generator), 36);
}

}  // namespace nimbo
