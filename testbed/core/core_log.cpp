/*
 * Builds log lines and writes them to stderr, with raw output going to stderr or stdout. Both
 * loggers assemble a complete line from a level tag, a time and the message before they call
 * writeLine, so the shared mutex is held only for the write and flush. The colour flag and service
 * settings are plain globals outside that mutex, so set them before other threads start logging.
 */
#include "core_log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace nimbo::standin {

namespace {

// Created on first use, so it is ready even if something logs during static initialisation.
std::mutex& outputLock() {
  static std::mutex lock;
  return lock;
}

const auto kStarted = std::chrono::steady_clock::now();
bool cliColor = false;
LogSettings serviceSettings;

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
      return "TRACE";
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warn:
      return "WARN";
    case LogLevel::Error:
      return "ERROR";
    case LogLevel::Fatal:
      return "FATAL";
  }
  // Reached only by a value outside the enumerators.
  return "INFO";
}

const char* levelColor(LogLevel level) {
  switch (level) {
    case LogLevel::Trace:
    case LogLevel::Debug:
      return "\x1b[37m";
    case LogLevel::Info:
      return "\x1b[36m";
    case LogLevel::Warn:
      return "\x1b[33m";
    case LogLevel::Error:
    case LogLevel::Fatal:
      return "\x1b[31m";
  }
  return "";
}

std::string levelTag(LogLevel level, bool color) {
  if (!color) return levelName(level);
  // The reset code follows the name directly, so the time and message stay uncoloured.
  return std::string(levelColor(level)) + levelName(level) + "\x1b[0m";
}

// "[0003]": whole seconds since the process started.
std::string elapsedTag() {
  auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - kStarted)
          .count();
  char text[32];
  // Four digits are a minimum width: 12345 seconds print as "[12345]".
  std::snprintf(text, sizeof text, "[%04lld]", static_cast<long long>(seconds));
  return text;
}

std::string wallClockPrefix() {
  // std::localtime shares one buffer between threads; the lock keeps the copy whole.
  static std::mutex clockLock;
  std::time_t now = std::time(nullptr);
  std::lock_guard guard(clockLock);
  char text[64] = {};
  // If the conversion fails, the zeroed buffer is returned as an empty string.
  if (const std::tm* local = std::localtime(&now)) {
    std::strftime(text, sizeof text, "%z %Y-%m-%d %H:%M:%S", local);
  }
  return text;
}

void writeLine(const std::string& line) {
  std::lock_guard guard(outputLock());
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

LogLevel logLevelFromText(std::string_view text) {
  if (text == "debug") return LogLevel::Debug;
  if (text == "info") return LogLevel::Info;
  if (text == "warn" || text == "warning") return LogLevel::Warn;
  if (text == "error") return LogLevel::Error;
  if (text == "fatal" || text == "panic") return LogLevel::Fatal;
  // "trace" itself has no test and lands here too. Matching is case-sensitive, so "INFO" also
  // gives Trace.
  return LogLevel::Trace;
}

void setCliColor(bool color) { cliColor = color; }

void setServiceLog(const LogSettings& settings) { serviceSettings = settings; }

void cliLog(LogLevel level, std::string_view message) {
  writeLine(levelTag(level, cliColor) + elapsedTag() + " " + std::string(message) + "\n");
}

void serviceLog(LogLevel level, std::string_view message) {
  // Relies on LogLevel being declared in rising severity: with Warn configured, Trace, Debug and
  // Info are dropped.
  if (serviceSettings.disabled || level < serviceSettings.level) return;
  std::string line;
  if (serviceSettings.timestamp) {
    line = wallClockPrefix() + " " + levelTag(level, serviceSettings.color) + " ";
  } else {
    line = levelTag(level, serviceSettings.color) + elapsedTag() + " ";
  }
  line.append(message);
  line.push_back('\n');
  writeLine(line);
}

void writeRaw(std::string_view bytes, bool toStdout) {
  std::lock_guard guard(outputLock());
  std::FILE* stream = toStdout ? stdout : stderr;
  // Written by length, so zero bytes and invalid UTF-8 go through unchanged.
  std::fwrite(bytes.data(), 1, bytes.size(), stream);
  std::fflush(stream);
}

}  // namespace nimbo::standin
