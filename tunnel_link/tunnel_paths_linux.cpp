#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"

namespace nimbo::tunnel {

namespace {

// A folder that exists, is no link, belongs to the user and lets nobody else in (a looser mode is
// tightened, since the folder is the user's own).
bool isPrivateFolder(const std::filesystem::path& folder, bool tighten) {
  struct stat info {};
  if (lstat(folder.c_str(), &info) != 0) return false;
  if (!S_ISDIR(info.st_mode) || info.st_uid != getuid()) return false;
  if ((info.st_mode & 077) == 0) return true;
  return tighten && chmod(folder.c_str(), 0700) == 0;
}

}  // namespace

std::filesystem::path executablePath() {
  std::error_code error;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::vector<std::filesystem::path> coreProgramCandidates(const std::filesystem::path& folder) {
  return {folder / "vendor" / "sing-box" / "linux" / "x64" / "sing-box", folder / "sing-box"};
}

std::string serviceProgramFileName() { return "nimbo_tunnel_service"; }

std::string defaultServiceEndpoint() {
  return environmentValue("NIMBO_TUNNEL_SOCKET").value_or("/run/nimbo-tunnel/tunnel.sock");
}

std::filesystem::path serviceDataFolder() {
  return environmentValue("NIMBO_TUNNEL_DATA_DIR").value_or("/var/lib/nimbo-tunnel");
}

std::optional<std::string> environmentValue(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

FolderResult prepareRunnerConfigFolder() {
  // The user's runtime folder is private by definition; without one, the user's cache folder.
  // Never a fixed name in a shared temporary folder, where another user could be there first.
  std::filesystem::path base;
  if (auto runtime = environmentValue("XDG_RUNTIME_DIR");
      runtime && runtime->front() == '/' && isPrivateFolder(*runtime, false)) {
    base = *runtime;
  } else if (auto cache = environmentValue("XDG_CACHE_HOME"); cache && cache->front() == '/') {
    base = *cache;
  } else if (auto home = environmentValue("HOME"); home && home->front() == '/') {
    base = std::filesystem::path(*home) / ".cache";
  } else {
    return {{},
            "No private folder for the tunnel configuration (XDG_RUNTIME_DIR and HOME are "
            "unset)."};
  }
  if (mkdir(base.c_str(), 0700) != 0 && errno != EEXIST) {
    return {{}, "Cannot create " + base.string() + "." + systemErrorSuffix(errno)};
  }
  std::filesystem::path folder = base / "NimboClient";
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return {{}, "Cannot create " + folder.string() + "." + systemErrorSuffix(errno)};
  }
  if (!isPrivateFolder(folder, true)) {
    return {{}, folder.string() + " is not a private folder of this user."};
  }
  return {folder, {}};
}

}  // namespace nimbo::tunnel
