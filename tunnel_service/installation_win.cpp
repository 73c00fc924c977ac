#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "tunnel_link/protocol.h"
#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_link/wide_text.h"
#include "tunnel_service/access_rules.h"
#include "tunnel_service/installation.h"
#include "tunnel_service/process_account.h"

namespace nimbo::tunnel {

namespace {

std::wstring fullPath(const std::wstring& path) {
  const DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0) return {};
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return {};
  full.resize(length);
  return full;
}

bool sameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

std::string refuse(std::string_view requested, std::string_view why) {
  return "core program refused: " + quoteClientText(requested) + " " + std::string(why);
}

static_assert(kChangesFile == (WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL |
                               FILE_WRITE_DATA | FILE_APPEND_DATA));
static_assert(kChangesFolderEntries ==
              (WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL | FILE_DELETE_CHILD));
static_assert(kAddsFolderEntries == (FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY));

std::string sidText(PSID sid) {
  LPSTR text = nullptr;
  if (!sid || !ConvertSidToStringSidA(sid, &text)) return {};
  std::string result = text;
  LocalFree(text);
  return result;
}

// Wine runs every process as its one user, the service included: there that user is the only
// account there is, and the one that owns every file. Windows's own ntdll has no such export.
std::string wineUserSid() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (!ntdll || !GetProcAddress(ntdll, "wine_get_version")) return {};
  std::vector<unsigned char> sid = processUserSid();
  return sid.empty() ? std::string() : sidText(sid.data());
}

// Empty when only trusted accounts own `path` and hold any of `rights` on it; otherwise why not.
std::string checkChangeableOnlyByTrusted(const std::filesystem::path& path, DWORD rights) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return "cannot read the access rules of " + pathToUtf8(path) + "." + systemErrorSuffix(error);
  }
  AccessRules rules;
  rules.owner = sidText(owner);
  rules.hasList = dacl != nullptr;
  for (DWORD index = 0; dacl && index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry)) continue;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    AccessEntry access;
    access.allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
    access.inheritOnly = (header->AceFlags & INHERIT_ONLY_ACE) != 0;
    if (access.allows) {
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      access.mask = allowed->Mask;
      access.sid = sidText(const_cast<DWORD*>(&allowed->SidStart));
    }
    rules.entries.push_back(std::move(access));
  }
  LocalFree(descriptor);
  static const std::string wineUser = wineUserSid();
  return untrustedChanges(pathToUtf8(path), rules, rights, wineUser);
}

}  // namespace

// Windows: the program and every folder above it are owned by, and changeable only by, the
// system, the Administrators or TrustedInstaller; the program's own folder also admits no new
// entries from anyone else.
std::string checkSystemOwned(const std::filesystem::path& program) {
  if (std::string problem = checkChangeableOnlyByTrusted(program, kChangesFile); !problem.empty()) {
    return problem;
  }
  bool ownFolder = true;
  for (std::filesystem::path folder = program.parent_path();; folder = folder.parent_path()) {
    const DWORD rights =
        ownFolder ? kChangesFolderEntries | kAddsFolderEntries : kChangesFolderEntries;
    if (std::string problem = checkChangeableOnlyByTrusted(folder, rights); !problem.empty()) {
      return problem;
    }
    ownFolder = false;
    if (folder == folder.root_path() || folder.parent_path() == folder) break;
  }
  return {};
}

CoreProgramCheck checkCoreProgram(const std::filesystem::path& installFolder,
                                  std::string_view requested) {
  const std::wstring text = pathFromUtf8(requested).native();
  // A relative path would be resolved against the service's own working folder.
  if (text.empty() || !std::filesystem::path(text).is_absolute()) {
    return {{}, refuse(requested, "is not the sing-box of this installation")};
  }
  const std::wstring full = fullPath(text);
  for (const auto& candidate : coreProgramCandidates(installFolder)) {
    if (full.empty() || !sameIgnoringCase(full, fullPath(candidate.native()))) continue;
    const DWORD attributes = GetFileAttributesW(candidate.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
      return {{}, refuse(requested, "is a link or a folder")};
    }
    // A program that anyone but the system could have replaced is not started as the system.
    if (attributes != INVALID_FILE_ATTRIBUTES) {
      if (std::string problem = checkSystemOwned(candidate); !problem.empty()) {
        return {{}, refuse(requested, "is not safe to start: " + problem)};
      }
    }
    // The service's own path for it, not the caller's spelling.
    return {candidate, {}};
  }
  return {{}, refuse(requested, "is not the sing-box of this installation")};
}

}  // namespace nimbo::tunnel
