// What a fuzz target does when an invariant breaks: says which and aborts, so that libFuzzer keeps
// the input as a crash. Plain assert() would vanish from an optimised build.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#define FUZZ_CHECK(condition, what)                                                \
  do {                                                                             \
    if (!(condition)) ::nimbo::fuzz::Fail(__FILE__, __LINE__, #condition, (what)); \
  } while (false)

namespace nimbo::fuzz {

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              std::string_view what) {
  std::fprintf(stderr, "%s:%d: invariant broken: %s\n  %.*s\n", file, line, condition,
               static_cast<int>(what.size()), what.data());
  std::abort();
}

// The text up to the first line that is exactly `separator` (found after a line feed or at the
// start), and the text after that line; all of it and nothing when there is no such line.
inline std::pair<std::string_view, std::string_view> SplitAtLine(std::string_view text,
                                                                 std::string_view separator) {
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t end = text.find('\n', at);
    const std::size_t lineEnd = end == std::string_view::npos ? text.size() : end;
    if (text.substr(at, lineEnd - at) == separator) {
      const std::size_t rest = end == std::string_view::npos ? text.size() : end + 1;
      return {text.substr(0, at), text.substr(rest)};
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return {text, {}};
}

}  // namespace nimbo::fuzz
