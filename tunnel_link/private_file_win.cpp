#include <windows.h>

#include <atomic>

#include "tunnel_link/private_file.h"
#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"

namespace nimbo::tunnel {

std::string writePrivateFile(const std::filesystem::path& path, std::string_view contents) {
  static std::atomic<unsigned> counter{0};
  const std::wstring temporary = path.native() + L"." + std::to_wstring(GetCurrentProcessId()) +
                                 L"." + std::to_wstring(counter++) + L".tmp";
  // A fresh file (never an existing one, nor what a link points at); it takes the folder's access
  // rules, which are the user's own (temporary folder) or the service's (data folder).
  HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    return "Cannot create " + pathToUtf8(path) + "." + systemErrorSuffix(GetLastError());
  }
  std::size_t written = 0;
  DWORD error = 0;
  while (written < contents.size()) {
    DWORD chunk = 0;
    const DWORD wanted =
        static_cast<DWORD>(std::min<std::size_t>(contents.size() - written, 1u << 20));
    if (!WriteFile(file, contents.data() + written, wanted, &chunk, nullptr) || chunk == 0) {
      error = GetLastError();
      break;
    }
    written += chunk;
  }
  CloseHandle(file);
  if (error == 0 && !MoveFileExW(temporary.c_str(), path.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    error = GetLastError();
  }
  if (error != 0) {
    DeleteFileW(temporary.c_str());
    return "Cannot write " + pathToUtf8(path) + "." + systemErrorSuffix(error);
  }
  return {};
}

void removeFileQuietly(const std::filesystem::path& path) { DeleteFileW(path.c_str()); }

}  // namespace nimbo::tunnel
