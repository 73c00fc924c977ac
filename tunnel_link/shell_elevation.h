// Elevation on Windows, written against the Win32 calls of windows_calls.h: runElevated on
// Windows is this over the system's calls.
#pragma once

#include <chrono>
#include <string>

#include "tunnel_link/elevation.h"
#include "tunnel_link/windows_calls.h"

namespace nimbo::tunnel::win32 {

// Starts `program` (UTF-8 path) with `argument` through the shell's "runas" verb, which asks for
// consent when needed, and waits up to `wait` for it to end.
ElevatedRun runAsAdministrator(Calls& calls, const std::string& program,
                               const std::string& argument, std::chrono::milliseconds wait);

}  // namespace nimbo::tunnel::win32
