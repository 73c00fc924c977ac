#include <windows.h>

#include <cstdlib>

#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_link/wide_text.h"

namespace nimbo::tunnel {

std::filesystem::path ExecutablePath() {
  // Long installation paths do not fit the classic 260 characters; the buffer grows until the
  // whole path fits.
  std::wstring buffer(MAX_PATH, L'\0');
  while (true) {
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

std::vector<std::filesystem::path> CoreProgramCandidates(const std::filesystem::path& folder) {
  return {folder / L"vendor" / L"sing-box" / L"windows" / L"x64" / L"sing-box.exe",
          folder / L"sing-box.exe"};
}

std::string ServiceProgramFileName() { return "nimbo_tunnel_service.exe"; }

std::string DefaultServiceEndpoint() {
  return EnvironmentValue("NIMBO_TUNNEL_PIPE").value_or("\\\\.\\pipe\\NimboClientTunnel");
}

std::filesystem::path ServiceDataFolder() {
  if (auto folder = EnvironmentValue("NIMBO_TUNNEL_DATA_DIR")) return PathFromUtf8(*folder);
  std::filesystem::path programData =
      PathFromUtf8(EnvironmentValue("ProgramData").value_or("C:\\ProgramData"));
  return programData / L"NimboClient";
}

std::optional<std::string> EnvironmentValue(const char* name) {
  const std::wstring wideName = WideFromUtf8(name);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size <= 1) return std::nullopt;
  std::wstring value(size, L'\0');
  const DWORD length = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  if (length == 0 || length >= size) return std::nullopt;
  value.resize(length);
  return Utf8FromWide(value);
}

FolderResult PrepareRunnerConfigFolder() {
  // The user's own temporary folder: other users cannot reach into it.
  std::wstring temporary(MAX_PATH + 1, L'\0');
  const DWORD length = GetTempPathW(static_cast<DWORD>(temporary.size()), temporary.data());
  if (length == 0 || length > temporary.size()) {
    return {{}, "Cannot find the temporary folder." + SystemErrorSuffix(GetLastError())};
  }
  temporary.resize(length);
  const std::filesystem::path folder = std::filesystem::path(temporary) / L"NimboClient";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return {{},
            "Cannot create " + PathToUtf8(folder) + "." +
                SystemErrorSuffix(static_cast<unsigned long>(error.value()))};
  }
  const DWORD attributes = GetFileAttributesW(folder.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return {{}, PathToUtf8(folder) + " is not a private folder of this user."};
  }
  return {folder, {}};
}

}  // namespace nimbo::tunnel
