// Files that only their owner may read: the runner's copy of the core configuration and the
// service's own copy of it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace nimbo::tunnel {

// Replaces `path` with exactly `contents`: written to a fresh file beside it (owner-only access)
// and renamed over it, so a reader sees the old file or the whole new one and a link placed at
// `path` is replaced, never followed. Returns an empty text, or the failure.
std::string writePrivateFile(const std::filesystem::path& path, std::string_view contents);

// Removes the file when it exists; failures are ignored.
void removeFileQuietly(const std::filesystem::path& path);

}  // namespace nimbo::tunnel
