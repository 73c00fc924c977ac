/*
 * Decides whether a core program may be started by matching its path and walking owners and mode
 * bits up the folder tree. checkCoreProgram compares the requested text with the candidates,
 * resolves links, and from then on judges and returns the resolved path. checkSystemOwned is a
 * separate, stricter walk: root is the one owner it takes, and a link fails it. Both stop at the
 * first failing place, and an empty text means accepted.
 */
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tunnel_link/protocol.h"
#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_service/installation.h"

namespace nimbo::tunnel {

namespace {

// Only root, or the service's own user (a test service runs as whoever starts it), may own the
// core program and its folders.
bool trustedOwner(uid_t uid) { return uid == 0 || uid == geteuid(); }

std::string refuse(std::string_view requested, std::string_view why) {
  return "core program refused: " + quoteClientText(requested) + " " + std::string(why);
}

}  // namespace

CoreProgramCheck checkCoreProgram(const std::filesystem::path& installFolder,
                                  std::string_view requested) {
  std::filesystem::path match;
  for (const auto& candidate : coreProgramCandidates(installFolder)) {
    if (candidate.native() == requested) match = candidate;
  }
  if (match.empty()) return {{}, refuse(requested, "is not the sing-box of this installation")};

  char resolved[PATH_MAX];
  if (!realpath(match.c_str(), resolved)) {
    // A missing program is not refused: starting it fails like any missing program.
    if (errno == ENOENT) return {match, {}};
    return {{}, refuse(requested, "cannot be resolved:" + systemErrorSuffix(errno))};
  }
  const std::filesystem::path program(resolved);
  // The closing slash keeps /opt/app-old/x from passing as inside /opt/app. installFolder must
  // hold no links itself, as it is compared with a resolved path.
  const std::string root = installFolder.native() + "/";
  if (program.native().compare(0, root.size(), root) != 0) {
    return {{}, refuse(requested, "leads outside the installation folder")};
  }
  struct stat info {};
  if (stat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return {{}, refuse(requested, "is not a regular file")};
  }
  // 022 is the write bits of group and others: mode 0775 leaves 020 and is refused, 0755 leaves 0.
  if (!trustedOwner(info.st_uid) || (info.st_mode & 022) != 0) {
    return {{}, refuse(requested, "can be changed by other users")};
  }
  for (std::filesystem::path folder = program.parent_path();; folder = folder.parent_path()) {
    struct stat folderInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0 || !trustedOwner(folderInfo.st_uid) ||
        (folderInfo.st_mode & 022) != 0) {
      return {{}, refuse(requested, "lies in a folder that other users can change")};
    }
    // Tested after the checks, so the installation folder itself is examined but nothing above it.
    if (folder == installFolder || folder == folder.root_path()) break;
  }
  return {program, {}};
}

std::string checkSystemOwned(const std::filesystem::path& program) {
  std::filesystem::path place = program;
  while (true) {
    struct stat info {};
    if (lstat(place.c_str(), &info) != 0) {
      return place.string() + ":" + systemErrorSuffix(errno);
    }
    // A sticky folder of mode 1777 passes, since users there cannot rename or delete each other's
    // entries.
    const bool sticky = S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    if (S_ISLNK(info.st_mode)) return place.string() + " is a link";
    if (info.st_uid != 0 || ((info.st_mode & 022) != 0 && !sticky)) {
      return place.string() + " must belong to root and be writable by nobody else";
    }
    if (place == place.root_path() || !place.has_relative_path()) break;
    place = place.parent_path();
  }
  return {};
}

}  // namespace nimbo::tunnel
