#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_link/wide_text.h"
#include "tunnel_service/process_account.h"
#include "tunnel_service/service_files.h"

namespace nimbo::tunnel {

namespace {

// The data folder holds the service's copy of the configuration and the core's log, which may
// name the user's servers: the system and the Administrators only, nothing inherited from above.
// Users see the log's tail through the service's status reply.
constexpr const wchar_t* kDataFolderSecurity = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Whether an existing folder belongs to the system, the Administrators or this process's own
// user (the one that made it). A folder that someone else made first under ProgramData, where
// users may create folders, is theirs to change: the service does not put its files there.
bool ownedByTrustedAccount(const std::filesystem::path& folder) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                            nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool trusted = owner && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                           IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  if (owner && !trusted) {
    std::vector<unsigned char> self = processUserSid();
    trusted = !self.empty() && EqualSid(owner, self.data());
  }
  LocalFree(descriptor);
  return trusted;
}

}  // namespace

std::string prepareServiceDataFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  PSECURITY_DESCRIPTOR security = nullptr;
  // Without its own rules the folder would inherit its parent's, which may let users write.
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kDataFolderSecurity, SDDL_REVISION_1,
                                                            &security, nullptr)) {
    return "Cannot describe who may use the data folder." + systemErrorSuffix(GetLastError());
  }
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = security;
  std::string problem;
  if (!CreateDirectoryW(folder.c_str(), &attributes)) {
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS) {
      problem =
          "Cannot create the data folder " + pathToUtf8(folder) + "." + systemErrorSuffix(error);
    } else {
      const DWORD found = GetFileAttributesW(folder.c_str());
      if (found == INVALID_FILE_ATTRIBUTES || (found & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
          (found & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
        problem = "The data folder " + pathToUtf8(folder) + " is not a plain folder.";
      } else if (!ownedByTrustedAccount(folder)) {
        problem = "The data folder " + pathToUtf8(folder) +
                  " belongs to another account; remove it and start the service again.";
      } else {
        // A folder made by an earlier version inherited the open rules of its parent.
        BOOL present = FALSE;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        DWORD restricted = ERROR_INVALID_SECURITY_DESCR;
        if (GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted) && present) {
          std::wstring path = folder.native();
          // Returns its error rather than setting the thread's last error.
          restricted =
              SetNamedSecurityInfoW(path.data(), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr);
        }
        if (restricted != ERROR_SUCCESS) {
          problem = "Cannot restrict who may use the data folder " + pathToUtf8(folder) + "." +
                    systemErrorSuffix(restricted);
        }
      }
    }
  }
  LocalFree(security);
  return problem;
}

std::string readFileTail(const std::filesystem::path& path, std::size_t limit) {
  // A link in the data folder is not followed: the tail is only ever the log itself.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  std::string tail;
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (GetFileInformationByHandle(file, &info) &&
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0 &&
      GetFileSizeEx(file, &size)) {
    const auto total = static_cast<unsigned long long>(size.QuadPart);
    const std::size_t wanted = static_cast<std::size_t>(std::min<unsigned long long>(total, limit));
    LARGE_INTEGER start{};
    start.QuadPart = static_cast<LONGLONG>(total - wanted);
    if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
      tail.resize(wanted);
      DWORD read = 0;
      if (!::ReadFile(file, tail.data(), static_cast<DWORD>(wanted), &read, nullptr)) read = 0;
      tail.resize(read);
    }
  }
  CloseHandle(file);
  return tail;
}

std::vector<std::string> coreEnvironment(const std::filesystem::path& dataFolder) {
  const std::string systemRoot = environmentValue("SystemRoot").value_or("C:\\Windows");
  const std::string data = pathToUtf8(dataFolder);
  std::vector<std::string> environment = {
      "SystemRoot=" + systemRoot,
      "windir=" + systemRoot,
      "SystemDrive=" + environmentValue("SystemDrive").value_or("C:"),
      "ProgramData=" + environmentValue("ProgramData").value_or("C:\\ProgramData"),
      "PATH=" + systemRoot + "\\System32;" + systemRoot,
      "TEMP=" + data,
      "TMP=" + data};
  for (const std::string& name : coreEnvironmentPassThrough()) {
    if (auto value = environmentValue(name.c_str())) environment.push_back(name + "=" + *value);
  }
  return environment;
}

}  // namespace nimbo::tunnel
