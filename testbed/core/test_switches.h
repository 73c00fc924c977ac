// The NIMBO_STANDIN_* environment switches that let tests make the stand-in misbehave on
// purpose (see the list at the top of main.cpp).
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::standin {

struct TestSwitches {
  std::set<std::string, std::less<>> commands = {"run"};  // where output and exit switches act
  std::optional<int> exitCode;
  long long exitAfterMs = 100;
  std::optional<std::string> output;  // escapes already resolved
  std::optional<std::string> outputFile;
  bool outputToStdout = false;
  long long outputBytes = 0;
  bool invalidUtf8 = false;
  bool color = false;
  long long killDelayMs = 0;
  long long startDelayMs = 0;
  std::string version = "1.12.99-standin";
  std::optional<std::string> recordFile;

  bool actsOn(std::string_view command) const { return commands.count(command) > 0; }
};

// Reads the switches from the environment. A malformed value gives the error text to print.
std::optional<std::string> readTestSwitches(TestSwitches& switches);

// Resolves \n, \r, \t, \e (escape), \\ and \xHH; any other backslash stays as it is.
std::string unescapeOutput(std::string_view text);

// Appends one JSON line {"argv", "cwd", "env"} to `file`; env holds variable names only.
void appendRecord(const std::string& file, const std::vector<std::string>& argv);

// Writes the configured test output: the text (or the file's bytes), the noise bytes and the
// invalid UTF-8 line, in that order.
void emitTestOutput(const TestSwitches& switches);

}  // namespace nimbo::standin
