#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "tunnel_link/protocol.h"
#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_link/wide_text.h"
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

// The accounts that may change the installation: the system, the Administrators, the
// TrustedInstaller service, and this process's own account (the administrator installing it;
// the system once it runs as the service).
class TrustedAccounts {
 public:
  TrustedAccounts() : self_(processUserSid()) {
    ConvertStringSidToSidW(L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",
                           &trustedInstaller_);
  }
  ~TrustedAccounts() {
    if (trustedInstaller_) LocalFree(trustedInstaller_);
  }
  TrustedAccounts(const TrustedAccounts&) = delete;
  TrustedAccounts& operator=(const TrustedAccounts&) = delete;

  bool contains(PSID sid) const {
    return IsWellKnownSid(sid, WinLocalSystemSid) ||
           IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ||
           (trustedInstaller_ && EqualSid(sid, trustedInstaller_)) ||
           (!self_.empty() && EqualSid(sid, const_cast<unsigned char*>(self_.data())));
  }

 private:
  std::vector<unsigned char> self_;
  PSID trustedInstaller_ = nullptr;
};

// Rights that change what a path leads to. A file: its contents, rules, owner, or the file
// itself. A folder: its entries (deleting or renaming them), rules, owner, or the folder itself;
// adding entries matters only in the program's own folder, where the places the runner and the
// service look for programs are (the drive's root lets users add folders, which is harmless).
constexpr DWORD kChangesAnything = WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE | GENERIC_ALL;
constexpr DWORD kChangesFile = kChangesAnything | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr DWORD kChangesFolderEntries = kChangesAnything | FILE_DELETE_CHILD;
constexpr DWORD kAddsFolderEntries = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY;

// Empty when only trusted accounts own `path` and hold any of `rights` on it; otherwise why not.
std::string checkChangeableOnlyByTrusted(const std::filesystem::path& path, DWORD rights,
                                         const TrustedAccounts& trusted) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                            &owner, nullptr, &dacl, nullptr, &descriptor);
  if (error != ERROR_SUCCESS) {
    return "cannot read the access rules of " + pathToUtf8(path) + "." + systemErrorSuffix(error);
  }
  std::string problem;
  if (!owner || !trusted.contains(owner)) {
    problem =
        pathToUtf8(path) + " belongs to an account other than the system or the Administrators";
  } else if (!dacl) {
    problem = pathToUtf8(path) + " has no access rules, so anyone may change it";
  } else {
    for (DWORD index = 0; index < dacl->AceCount && problem.empty(); ++index) {
      void* entry = nullptr;
      if (!GetAce(dacl, index, &entry)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(entry);
      // Entries that only pass on to what is created inside do not apply here.
      if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE)) {
        continue;
      }
      const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      const PSID sid = const_cast<DWORD*>(&allowed->SidStart);
      if ((allowed->Mask & rights) != 0 && !trusted.contains(sid)) {
        problem = pathToUtf8(path) + " can be changed by accounts other than the system or the " +
                  "Administrators";
      }
    }
  }
  LocalFree(descriptor);
  return problem;
}

}  // namespace

// Windows: the program and every folder above it are owned by, and changeable only by, the
// system, the Administrators, TrustedInstaller or the account checking; the program's own folder
// also admits no new entries from anyone else.
std::string checkSystemOwned(const std::filesystem::path& program) {
  const TrustedAccounts trusted;
  if (std::string problem = checkChangeableOnlyByTrusted(program, kChangesFile, trusted);
      !problem.empty()) {
    return problem;
  }
  bool ownFolder = true;
  for (std::filesystem::path folder = program.parent_path();; folder = folder.parent_path()) {
    const DWORD rights =
        ownFolder ? kChangesFolderEntries | kAddsFolderEntries : kChangesFolderEntries;
    if (std::string problem = checkChangeableOnlyByTrusted(folder, rights, trusted);
        !problem.empty()) {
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
