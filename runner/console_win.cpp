#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <iostream>

#include "win32_pieces.h"

namespace nimbo::runner::win32 {
namespace {

// Whether the stream already leads somewhere: started with its output redirected to a file or
// a pipe, the program keeps that rather than writing over it to the console.
bool leadsSomewhere(FILE* stream) {
  const int descriptor = _fileno(stream);
  if (descriptor < 0) return false;
  const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
  return handle != INVALID_HANDLE_VALUE && handle != nullptr &&
         GetFileType(handle) != FILE_TYPE_UNKNOWN;
}

// Points a standard stream at the console; when that fails, its descriptor is taken over from
// standard output.
void reopen(FILE* stream, int descriptor) {
  if (leadsSomewhere(stream)) return;
  FILE* reopened = nullptr;
  if (freopen_s(&reopened, "CONOUT$", "w", stream) != 0) {
    _dup2(_fileno(stdout), descriptor);
  }
}

}  // namespace

bool attachConsole() {
  if (!AttachConsole(ATTACH_PARENT_PROCESS)) {
    if (!IsDebuggerPresent() || !AllocConsole()) return false;
  }
  reopen(stdout, 1);
  reopen(stderr, 2);
  std::ios::sync_with_stdio();
  return true;
}

std::optional<long long> millisecondsSinceProcessStart() {
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) {
    return std::nullopt;
  }
  FILETIME now{};
  GetSystemTimeAsFileTime(&now);
  const auto ticks = [](const FILETIME& time) {
    return (static_cast<long long>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  };
  // FILETIME counts 100-nanosecond intervals.
  const long long elapsed = (ticks(now) - ticks(created)) / 10000;
  return elapsed < 0 ? 0 : elapsed;
}

}  // namespace nimbo::runner::win32
