// Where the pieces of the tunnel live: the program's own path, the core program of an
// installation, the service's endpoint and data folder, and the runner's configuration folder.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::tunnel {

// Full path of the running program.
std::filesystem::path executablePath();

// The two places where the core program of an installation rooted at `folder` may lie, in the
// order they are tried: the nested vendor folder first, then beside the programs.
std::vector<std::filesystem::path> coreProgramCandidates(const std::filesystem::path& folder);

// File name of the service program ("nimbo_tunnel_service", with ".exe" on Windows).
std::string serviceProgramFileName();

// The service's request endpoint: the socket path (Linux) or pipe name (Windows). Tests point it
// elsewhere with NIMBO_TUNNEL_SOCKET (Linux) or NIMBO_TUNNEL_PIPE (Windows).
std::string defaultServiceEndpoint();

// The service's machine-wide data folder (core log and the service's copy of the configuration);
// NIMBO_TUNNEL_DATA_DIR overrides it for tests. Not created here.
std::filesystem::path serviceDataFolder();

// The folder of the runner's configuration file, created when missing: a folder only the user can
// reach. `error` is set (and `path` empty) when no such folder can be had.
struct FolderResult {
  std::filesystem::path path;
  std::string error;
};
FolderResult prepareRunnerConfigFolder();

// UTF-8 text of a path and back (on Linux the bytes as they are).
std::string pathToUtf8(const std::filesystem::path& path);
std::filesystem::path pathFromUtf8(std::string_view text);

// An environment variable in UTF-8; none when it is unset or empty.
std::optional<std::string> environmentValue(const char* name);

}  // namespace nimbo::tunnel
