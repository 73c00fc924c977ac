// The runner's Windows pieces that need no Qt, so that mingw builds and tests them alone.
#pragma once

#include <windows.h>

#include <optional>
#include <string>

namespace nimbo::runner::win32 {

// Sets the process's explicit AppUserModelID; false when the system refuses it.
bool setAppUserModelId(const wchar_t* id);

// The process's explicit AppUserModelID, empty when none is set.
std::wstring appUserModelId();

// Attaches to the parent's console; under a debugger without one, opens a console. Either way
// the standard streams are pointed at it. Returns whether a console is in use.
bool attachConsole();

// The user's "AppsUseLightTheme" value, none when it cannot be read.
std::optional<DWORD> readAppsUseLightTheme();

// A dark title bar when the user's app theme is dark (the value is 0), a light one otherwise;
// the title bar is left as it is when the value cannot be read.
void applyTitleBarTheme(HWND window);

// Milliseconds since this process was created.
std::optional<long long> millisecondsSinceProcessStart();

}  // namespace nimbo::runner::win32
