/*
 * Judges an owner and access list that were already read, giving an empty string when nothing
 * objectionable is found and otherwise a sentence about the first problem met.
 */
#include "tunnel_service/access_rules.h"

#include <array>
#include <string_view>

namespace nimbo::tunnel {

bool trustedWithServicePrograms(const std::string& sid) {
  static constexpr std::array<std::string_view, 3> kTrusted = {
      "S-1-5-18",                                                        // LocalSystem
      "S-1-5-32-544",                                                    // the Administrators
      "S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464",  // TrustedInstaller
  };
  for (const std::string_view trusted : kTrusted) {
    if (sid == trusted) return true;
  }
  return false;
}

std::string untrustedChanges(const std::string& path, const AccessRules& rules,
                             std::uint32_t rights, const std::string& alsoTrusted) {
  const auto trusted = [&](const std::string& sid) {
    return trustedWithServicePrograms(sid) || (!alsoTrusted.empty() && sid == alsoTrusted);
  };
  // An owner can rewrite the access list whatever its entries say, so it is judged first; an
  // unknown (empty) owner is refused too.
  if (rules.owner.empty() || !trusted(rules.owner)) {
    return path + " belongs to an account other than the system or the Administrators";
  }
  if (!rules.hasList) return path + " has no access rules, so anyone may change it";
  for (const AccessEntry& entry : rules.entries) {
    if (!entry.allows || entry.inheritOnly) continue;
    // One shared bit is enough: mask 0x2 is reported against kChangesFile, mask 0x1 is not. An
    // allow entry counts even where a deny entry would cancel it.
    if ((entry.mask & rights) != 0 && !trusted(entry.sid)) {
      return path + " can be changed by accounts other than the system or the Administrators";
    }
  }
  return {};
}

}  // namespace nimbo::tunnel
