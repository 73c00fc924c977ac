/*
 * Fills a TestSwitches from the process environment and carries out the switches that write
 * something: canned output, log noise, a bad UTF-8 line and a record of the call. readTestSwitches
 * has to run first; a variable that is not set leaves the struct's default in place, and the first
 * malformed value ends the reading with an error text. emitTestOutput then works from the filled
 * struct alone, while appendRecord needs just a file name and the arguments. The exit code and the
 * delays are only parsed here, and acting on them is left to the caller.
 */
#include "test_switches.h"

#include "core_log.h"
#include "platform.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace nimbo::standin {

namespace {

constexpr long long kMaxDelayMs = 10LL * 24 * 3600 * 1000;  // "forever" for any test

// An empty variable counts as unset, so setting a switch to "" turns it off.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// A whole number from the environment; false with an error when it is not one.
bool readNumber(const char* name, long long minimum, long long maximum, long long& into,
                std::string& error) {
  // Unset is a success that leaves `into` alone, so the caller's default survives.
  const char* value = env(name);
  if (!value) return true;
  char* end = nullptr;
  errno = 0;
  long long parsed = std::strtoll(value, &end, 10);
  // errno catches numbers too big for long long, `end == value` catches text without digits, and
  // the test for the final zero catches trailing text such as "10s".
  if (errno != 0 || end == value || *end != '\0' || parsed < minimum) {
    error = std::string(name) + " must be a whole number of at least " + std::to_string(minimum) +
            ", not \"" + value + "\"";
    return false;
  }
  // A value above the maximum is clamped, not refused: "300" for the exit code, whose range is 0
  // to 255, becomes 255.
  into = std::min(parsed, maximum);
  return true;
}

// Gives -1 for a character that is not a hex digit, so unescapeOutput can test both digits before
// it uses them.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Writes exactly `total` bytes, gathered into chunks of about 64 KiB so that a huge total needs
// neither one write per line nor all of its text in memory.
void writeNoise(long long total, bool toStdout) {
  std::string chunk;
  long long line = 0;
  while (total > 0) {
    chunk.clear();
    while (chunk.size() < 64 * 1024 && total > 0) {
      char text[96];
      int size = std::snprintf(text, sizeof text,
                               "DEBUG[0000] stand-in log noise line %08lld "
                               "abcdefghijklmnopqrstuvwxyz\n",
                               ++line);
      // Each line is 72 bytes until the counter outgrows eight digits. The last one is cut to meet
      // the total: 100 bytes give one full line and the first 28 bytes of the second.
      long long take = std::min<long long>(size, total);
      chunk.append(text, static_cast<std::size_t>(take));
      total -= take;
    }
    writeRaw(chunk, toStdout);
  }
}

}  // namespace

std::optional<std::string> readTestSwitches(TestSwitches& switches) {
  std::string error;
  if (const char* commands = env("NIMBO_STANDIN_COMMANDS")) {
    // A given list replaces the default {"run"} instead of adding to it.
    switches.commands.clear();
    std::string_view list(commands);
    while (!list.empty()) {
      std::size_t comma = list.find(',');
      std::string_view name = list.substr(0, comma);
      // An empty name fails here too, so "run,,check" is an error, while the trailing comma in
      // "run," just leaves an empty list and ends the loop.
      if (name != "run" && name != "check" && name != "version") {
        return "NIMBO_STANDIN_COMMANDS lists run, check and version only, not \"" +
               std::string(name) + "\"";
      }
      switches.commands.emplace(name);
      // The npos test is needed because npos + 1 wraps to 0, which would keep the whole list and
      // loop forever.
      list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
    }
  }
  // -1 lies below the accepted minimum, so it can only mean that the variable was not set.
  long long exitCode = -1;
  if (!readNumber("NIMBO_STANDIN_EXIT_CODE", 0, 255, exitCode, error) ||
      !readNumber("NIMBO_STANDIN_EXIT_AFTER_MS", 0, kMaxDelayMs, switches.exitAfterMs, error) ||
      !readNumber("NIMBO_STANDIN_OUTPUT_BYTES", 0, 1LL << 40, switches.outputBytes, error) ||
      !readNumber("NIMBO_STANDIN_KILL_DELAY_MS", 0, kMaxDelayMs, switches.killDelayMs, error) ||
      !readNumber("NIMBO_STANDIN_START_DELAY_MS", 0, kMaxDelayMs, switches.startDelayMs, error)) {
    return error;
  }
  if (exitCode >= 0) switches.exitCode = static_cast<int>(exitCode);
  if (const char* output = env("NIMBO_STANDIN_OUTPUT")) switches.output = unescapeOutput(output);
  if (const char* file = env("NIMBO_STANDIN_OUTPUT_FILE")) switches.outputFile = file;
  if (const char* stream = env("NIMBO_STANDIN_OUTPUT_STREAM")) {
    std::string_view name(stream);
    if (name != "stdout" && name != "stderr") {
      return "NIMBO_STANDIN_OUTPUT_STREAM must be stdout or stderr, not \"" + std::string(name) +
             "\"";
    }
    switches.outputToStdout = name == "stdout";
  }
  switches.invalidUtf8 = env("NIMBO_STANDIN_INVALID_UTF8") != nullptr &&
                         std::string_view(env("NIMBO_STANDIN_INVALID_UTF8")) == "1";
  switches.color = env("NIMBO_STANDIN_CHECK_COLOR") != nullptr &&
                   std::string_view(env("NIMBO_STANDIN_CHECK_COLOR")) == "1";
  if (const char* version = env("NIMBO_STANDIN_VERSION")) switches.version = version;
  if (const char* record = env("NIMBO_STANDIN_RECORD")) switches.recordFile = record;
  return std::nullopt;
}

std::string unescapeOutput(std::string_view text) {
  std::string result;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // A backslash that ends the text has nothing to escape and is kept.
    if (c != '\\' || i + 1 >= text.size()) {
      result.push_back(c);
      continue;
    }
    char next = text[i + 1];
    switch (next) {
      case 'n':
        result.push_back('\n');
        ++i;
        continue;
      case 'r':
        result.push_back('\r');
        ++i;
        continue;
      case 't':
        result.push_back('\t');
        ++i;
        continue;
      case 'e':
        result.push_back('\x1b');
        ++i;
        continue;
      case '\\':
        result.push_back('\\');
        ++i;
        continue;
      case 'x':
        // Both digits must exist and be valid: in "\x41" the last digit sits at i + 3, and the
        // result is 4 * 16 + 1 = 65, the letter A.
        if (i + 3 < text.size() && hexDigit(text[i + 2]) >= 0 && hexDigit(text[i + 3]) >= 0) {
          result.push_back(static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3])));
          i += 3;
          continue;
        }
        break;
      default:
        break;
    }
    // Reached for unknown or incomplete escapes. Only the backslash is copied; the next pass
    // copies the character after it, so "\q" comes out unchanged.
    result.push_back(c);
  }
  return result;
}

void appendRecord(const std::string& file, const std::vector<std::string>& argv) {
  nlohmann::ordered_json record;
  record["argv"] = argv;
  std::error_code ignored;
  // The error_code overload reports failure without throwing, which leaves "cwd" empty instead of
  // ending the run.
  record["cwd"] = std::filesystem::current_path(ignored).string();
  record["env"] = environmentNames();
  std::string line =
      record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  // One write per line, in append mode, so records of parallel runs never interleave.
  if (std::FILE* out = std::fopen(file.c_str(), "ab")) {
    std::fwrite(line.data(), 1, line.size(), out);
    std::fclose(out);
  }
}

void emitTestOutput(const TestSwitches& switches) {
  bool toStdout = switches.outputToStdout;
  // Text and file are independent switches: when both are set, both are written, the text first.
  if (switches.output) writeRaw(*switches.output, toStdout);
  if (switches.outputFile) {
    if (std::FILE* in = std::fopen(switches.outputFile->c_str(), "rb")) {
      char buffer[65536];
      std::size_t read = 0;
      while ((read = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
        writeRaw(std::string_view(buffer, read), toStdout);
      }
      std::fclose(in);
    } else {
      // An unreadable file is only logged, and the remaining output still follows.
      cliLog(LogLevel::Error, "read " + *switches.outputFile + ": " + errorText(errno));
    }
  }
  if (switches.outputBytes > 0) writeNoise(switches.outputBytes, toStdout);
  if (switches.invalidUtf8) {
    // A lone continuation byte, a truncated sequence, an overlong form, an encoded surrogate
    // and a five-byte form: each is invalid UTF-8 in its own way.
    writeRaw(std::string_view("WARN[0000] inbound/mixed[mixed-in]: bytes from the wire: "
                              "\x80 \xc3\x28 \xc0\xaf \xed\xa0\x80 \xf8\x88\x80\x80\x80 \xff\xfe "
                              "end\n"),
             toStdout);
  }
}

}  // namespace nimbo::standin
