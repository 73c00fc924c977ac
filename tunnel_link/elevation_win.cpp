/*
 * Reads this process's elevation from its token, and starts programs with administrator rights
 * through the shell helper.
 */
#include <windows.h>

#include "tunnel_link/elevation.h"
#include "tunnel_link/shell_elevation.h"
#include "tunnel_link/tunnel_paths.h"

namespace nimbo::tunnel {

bool runningPrivileged() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  // A failed query counts as not elevated, like a failed open above; the answer is kept so the
  // token is closed on both outcomes.
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

// `alreadyPrivileged` changes nothing here: both cases take the same call.
ElevatedRun runElevated(const std::filesystem::path& program, const std::string& argument,
                        bool /*alreadyPrivileged*/, std::chrono::milliseconds wait) {
  // "runas" asks for consent when needed and passes silently for an elevated caller.
  return win32::runAsAdministrator(win32::systemCalls(), pathToUtf8(program), argument, wait);
}

}  // namespace nimbo::tunnel
