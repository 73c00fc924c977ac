// Who may change a file or folder, as its owner and access list say: the test that the programs
// the service runs as LocalSystem, and every folder above them, are changeable by nobody but the
// system's own accounts. Plain C++ over the list read from Windows (installation_win.cpp).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nimbo::tunnel {

// Rights that change what a path leads to (their values in the Windows headers). A file: its
// contents, rules, owner, or the file itself. A folder: its entries (deleting or renaming them),
// rules, owner, or the folder itself; adding entries matters only in the program's own folder,
// where the places the runner and the service look for programs are (the drive's root lets users
// add folders, which is harmless).
// WRITE_DAC, WRITE_OWNER, DELETE, GENERIC_WRITE and GENERIC_ALL.
inline constexpr std::uint32_t kChangesAnything =
    0x00040000u | 0x00080000u | 0x00010000u | 0x40000000u | 0x10000000u;
// And FILE_WRITE_DATA, FILE_APPEND_DATA.
inline constexpr std::uint32_t kChangesFile = kChangesAnything | 0x2u | 0x4u;
// And FILE_DELETE_CHILD.
inline constexpr std::uint32_t kChangesFolderEntries = kChangesAnything | 0x40u;
// FILE_ADD_FILE, FILE_ADD_SUBDIRECTORY.
inline constexpr std::uint32_t kAddsFolderEntries = 0x2u | 0x4u;

struct AccessEntry {
  std::string sid;  // "S-1-5-32-545"
  std::uint32_t mask = 0;
  // An access-allowed entry (deny entries grant nothing).
  bool allows = true;
  // Passed on to what is created inside only; says nothing of the object itself.
  bool inheritOnly = false;
};

struct AccessRules {
  std::string owner;
  // False for a null access list, which lets everyone do everything.
  bool hasList = true;
  std::vector<AccessEntry> entries;
};

// LocalSystem, the Administrators and TrustedInstaller: the only accounts that may change what
// the service runs. Not the account that installs it: that is an ordinary user's account running
// elevated, and what it may change its unelevated programs may change too.
bool trustedWithServicePrograms(const std::string& sid);

// Empty when only trusted accounts own `path` and hold any of `rights` on it; otherwise why not.
// `alsoTrusted`, when not empty, is one more account trusted like the system's: only where
// every process runs as that one account anyway (Wine).
std::string untrustedChanges(const std::string& path, const AccessRules& rules,
                             std::uint32_t rights, const std::string& alsoTrusted = {});

}  // namespace nimbo::tunnel
