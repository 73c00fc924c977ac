// The two loggers of the core, in the core's own line shapes:
//  - the command-line logger, which always writes to stderr ("FATAL[0000] decode config ...",
//    deprecation notes), coloured only when asked for;
//  - the service log of `run`, which follows the configuration's "log" section (level,
//    disabled, timestamp) and writes "INFO[0003] message" or, with timestamps,
//    "+0800 2025-01-01 12:00:00 INFO message".
// Lines are written whole under one lock, so connection threads never interleave them.
#pragma once

#include <string>
#include <string_view>

namespace nimbo::standin {

enum class LogLevel { Trace, Debug, Info, Warn, Error, Fatal };

struct LogSettings {
  LogLevel level = LogLevel::Trace;  // the core's default when "log" names no level
  bool disabled = false;
  bool timestamp = false;
  bool color = false;
};

// Parses "trace" … "fatal"/"panic" ("warning" too); Trace for anything else.
LogLevel logLevelFromText(std::string_view text);

void setCliColor(bool color);
void setServiceLog(const LogSettings& settings);

// Command-line logger: always written.
void cliLog(LogLevel level, std::string_view message);
// Service log of `run`: filtered by the configured level.
void serviceLog(LogLevel level, std::string_view message);
// Bytes written to stderr or stdout exactly as given (test output), under the same lock.
void writeRaw(std::string_view bytes, bool toStdout = false);

}  // namespace nimbo::standin
