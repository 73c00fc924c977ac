#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include "tunnel_link/elevation.h"
#include "tunnel_link/wide_text.h"

namespace nimbo::tunnel {

bool runningPrivileged() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  const bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

ElevatedRun runElevated(const std::filesystem::path& program, const std::string& argument,
                        bool /*alreadyPrivileged*/, std::chrono::milliseconds wait) {
  // "runas" asks for consent when needed and passes silently for an elevated caller.
  const std::wstring parameters = wideFromUtf8(argument);
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = program.c_str();
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  ElevatedRun run;
  if (!ShellExecuteExW(&info)) {
    run.error = GetLastError();
    run.declined = run.error == ERROR_CANCELLED;
    return run;
  }
  run.started = true;
  if (info.hProcess) {
    WaitForSingleObject(info.hProcess, static_cast<DWORD>(wait.count()));
    CloseHandle(info.hProcess);
  }
  return run;
}

}  // namespace nimbo::tunnel
