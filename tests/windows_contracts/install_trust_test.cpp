// Which folders the tunnel service may be registered from and start its core from: only those
// that nobody but the system's own accounts can change, read from owners and access lists as
// Windows reports them for typical places.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tunnel_service/access_rules.h"

namespace nimbo::test {
namespace {

using tunnel::AccessEntry;
using tunnel::AccessRules;
using tunnel::kAddsFolderEntries;
using tunnel::kChangesFile;
using tunnel::kChangesFolderEntries;

// Windows gives these accounts the same identifiers on every machine, so the cases do not depend
// on localised account names.
const std::string kSystem = "S-1-5-18";
const std::string kAdministrators = "S-1-5-32-544";
const std::string kUsers = "S-1-5-32-545";
const std::string kAuthenticatedUsers = "S-1-5-11";
const std::string kEveryone = "S-1-1-0";
const std::string kCreatorOwner = "S-1-3-0";
const std::string kTrustedInstaller =
    "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// The administrator who runs the installer, elevated: an ordinary account of the machine.
const std::string kInstallingAdmin = "S-1-5-21-3623811015-3361044348-30300820-1001";

constexpr std::uint32_t kFullControl = 0x1F01FF;
// Holds every bit of kReadAndExecute plus 0x10116, which includes 0x2 and 0x4, the two bits that
// usersMayAdd grants below.
constexpr std::uint32_t kModify = 0x1301BF;
constexpr std::uint32_t kReadAndExecute = 0x1200A9;
constexpr std::uint32_t kGenericAll = 0x10000000;

// "C:\Program Files\Nimbo Client" as the copy step leaves it: inherited from Program Files.
AccessRules ProgramFilesFolder() {
  // The values are the owner, whether there is an access list at all, and its entries. Creator
  // Owner gets every right here, yet the plain Program Files cases expect no refusal, so the rule
  // has to pass over that entry. It is the one entry in these tests whose last flag is true.
  return {kTrustedInstaller,
          true,
          {{kTrustedInstaller, kFullControl},
           {kSystem, kFullControl},
           {kAdministrators, kFullControl},
           {kUsers, kReadAndExecute},
           {kCreatorOwner, kGenericAll, true, true},
           {"S-1-15-2-1", kReadAndExecute}}};
}

TEST(InstallTrust, OnlyTheSystemsOwnAccountsMayChangeWhatTheServiceRuns) {
  struct Case {
    const char* name;
    AccessRules rules;
    // The same rules can pass or fail depending on this mask: usersMayAdd is refused when
    // kAddsFolderEntries is asked about and accepted when only kChangesFolderEntries is.
    std::uint32_t rights;
    std::string refusal;  // empty: trusted
  };
  const std::string refusedOwner =
      " belongs to an account other than the system or the "
      "Administrators";
  const std::string refusedChange =
      " can be changed by accounts other than the system or the "
      "Administrators";
  AccessRules adminOwned = ProgramFilesFolder();
  adminOwned.owner = kAdministrators;
  // Both the owner and the last entry are grounds for refusal here. The case expects the owner's
  // message alone, which fixes the order of the two checks.
  AccessRules downloads{
      kInstallingAdmin,
      true,
      {{kSystem, kFullControl}, {kAdministrators, kFullControl}, {kInstallingAdmin, kFullControl}}};
  // Starts from a list that is accepted, so the added entry is the only possible cause of the
  // refusal.
  AccessRules installerMayModify = adminOwned;
  installerMayModify.entries.push_back({kInstallingAdmin, kModify});
  AccessRules ownedByInstaller = ProgramFilesFolder();
  ownedByInstaller.owner = kInstallingAdmin;
  AccessRules usersMayAdd = ProgramFilesFolder();
  usersMayAdd.entries.push_back({kUsers, 0x2 | 0x4 | 0x100000});  // add file and folder, sync
  // Read as a grant, this entry would let everyone modify the program, so the case fails if the
  // allow flag is ignored.
  AccessRules everyoneDeniedWrite = ProgramFilesFolder();
  everyoneDeniedWrite.entries.push_back({kEveryone, kModify, false, false});
  AccessRules authenticatedModify = ProgramFilesFolder();
  authenticatedModify.entries.push_back({kAuthenticatedUsers, kModify});
  // A missing list is not an empty one: Windows lets everyone in without a list and nobody in with
  // an empty one.
  AccessRules nullList{kAdministrators, false, {}};
  const Case cases[] = {
      {"Program Files, the program", ProgramFilesFolder(), kChangesFile, ""},
      {"Program Files, its folder", ProgramFilesFolder(),
       kChangesFolderEntries | kAddsFolderEntries, ""},
      {"owned by the Administrators", adminOwned, kChangesFile, ""},
      {"a deny entry grants nothing", everyoneDeniedWrite, kChangesFile, ""},
      {"Downloads of the installing administrator", downloads, kChangesFile, refusedOwner},
      {"the installing administrator may modify it", installerMayModify, kChangesFile,
       refusedChange},
      {"owned by the installing administrator", ownedByInstaller, kChangesFile, refusedOwner},
      {"users may add programs to the program's folder", usersMayAdd,
       kChangesFolderEntries | kAddsFolderEntries, refusedChange},
      {"users may add folders to a folder further up", usersMayAdd, kChangesFolderEntries, ""},
      {"authenticated users may modify it", authenticatedModify, kChangesFile, refusedChange},
      {"no access list", nullList, kChangesFile, " has no access rules, so anyone may change it"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = R"(C:\Program Files\Nimbo Client\nimbo_tunnel_service.exe)";
    const std::string problem = tunnel::untrustedChanges(path, c.rules, c.rights);
    // An accepted case must return an empty string. A refusal must match in full, path first,
    // which is why the expected texts begin with a space.
    EXPECT_EQ(problem, c.refusal.empty() ? "" : path + c.refusal);
  }
}

}  // namespace
}  // namespace nimbo::test
