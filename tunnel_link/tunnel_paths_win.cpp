/*
 * Works out where the tunnel's pieces lie on Windows, asking the system anew on each call.
 * Environment variables override the pipe name and the data folder, and an empty variable counts
 * as unset. Text crosses the system interface as UTF-16 and leaves as UTF-8 or as a path. Failures
 * come back as an empty path, no value or an error text, so callers must check before use.
 */
#include <windows.h>

#include <cstdlib>

#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_link/wide_text.h"

namespace nimbo::tunnel {

std::filesystem::path executablePath() {
  // Long installation paths do not fit the classic 260 characters; the buffer grows until the
  // whole path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A path that was cut returns the buffer's full size, so only a smaller length proves it
    // whole. Sizes run 260, 520, 1040 up to 33280, the last one tried.
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::filesystem::path> coreProgramCandidates(const std::filesystem::path& folder) {
  return {folder / L"vendor" / L"sing-box" / L"windows" / L"x64" / L"sing-box.exe",
          folder / L"sing-box.exe"};
}

std::string serviceProgramFileName() { return "nimbo_tunnel_service.exe"; }

std::string defaultServiceEndpoint() {
  return environmentValue("NIMBO_TUNNEL_PIPE").value_or("\\\\.\\pipe\\NimboClientTunnel");
}

std::filesystem::path serviceDataFolder() {
  if (auto folder = environmentValue("NIMBO_TUNNEL_DATA_DIR")) return pathFromUtf8(*folder);
  std::filesystem::path programData =
      pathFromUtf8(environmentValue("ProgramData").value_or("C:\\ProgramData"));
  return programData / L"NimboClient";
}

std::optional<std::string> environmentValue(const char* name) {
  const std::wstring wideName = wideFromUtf8(name);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  // The size includes the terminating null: 0 means unset, 1 means empty, and "abc" gives 4 here
  // but 3 from the second call.
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  // A length of at least the size means the value grew between the two calls.
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return utf8FromWide(value);
}

FolderResult prepareRunnerConfigFolder() {
  // The user's own temporary folder: other users cannot reach into it.
  std::wstring temporary(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data());
  if (length == 0 || length > temporary.size()) {
    return {{}, "Cannot find the temporary folder." + systemErrorSuffix(GetLastError())};
  }
  temporary.resize(length);
  const std::filesystem::path folder = std::filesystem::path(temporary) / L"NimboClient";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return {{},
            "Cannot create " + pathToUtf8(folder) + "." +
                systemErrorSuffix(static_cast<unsigned long>(error.value()))};
  }
  // These attributes describe a link itself, not its target, so a junction already standing under
  // this name is refused although it leads to a folder.
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {{}, pathToUtf8(folder) + " is not a private folder of this user."};
  }
  return {folder, {}};
}

}  // namespace nimbo::tunnel
