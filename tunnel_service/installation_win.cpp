#include <windows.h>

#include "tunnel_link/protocol.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_service/installation.h"

namespace nimbo::tunnel {

namespace {

std::wstring FullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string Refuse(std::string_view requested, std::string_view why) {
  return "core program refused: " + QuoteClientText(requested) + " " + std::string(why);
}

}  // namespace

CoreProgramCheck CheckCoreProgram(const std::filesystem::path& installFolder,
                                  std::string_view requested) {
  const std::wstring text = PathFromUtf8(requested).native();
  // A relative path would be resolved against the service's own working folder.
  if (text.empty() || !std::filesystem::path(text).is_absolute()) {
    return {{}, Refuse(requested, "is not the sing-box of this installation")};
  }
  const std::wstring full = FullPath(text);
  for (const auto& candidate : CoreProgramCandidates(installFolder)) {
    if (full.empty() || !SameIgnoringCase(full, FullPath(candidate.native()))) continue;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return {{}, Refuse(requested, "is a link or a folder")};
    }
    // The service's own path for it, not the caller's spelling.
    return {candidate, {}};
  }
  return {{}, Refuse(requested, "is not the sing-box of this installation")};
}

}  // namespace nimbo::tunnel
