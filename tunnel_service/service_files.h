// The service's own files and the world its core starts in.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <vector>

namespace nimbo::tunnel {

// Creates the data folder (and its parents) when missing and makes sure only the service can
// write to it. Returns an empty text, or why the folder cannot be used.
std::string prepareServiceDataFolder(const std::filesystem::path& folder);

// Up to `limit` bytes from the end of a file, as raw bytes; empty when the file does not exist or
// cannot be read.
std::string readFileTail(const std::filesystem::path& path, std::size_t limit);

// The core's whole environment: a fixed minimum (the system's program folders, the data folder as
// home), nothing a client can influence. Names listed in the service's own NIMBO_TUNNEL_CORE_ENV
// (comma-separated; test builds of the core read their settings from there) are passed on from
// the service's environment, except ENABLE_DEPRECATED_* switches, which would let the core
// accept options it has retired.
std::vector<std::string> coreEnvironment(const std::filesystem::path& dataFolder);

// The names listed in NIMBO_TUNNEL_CORE_ENV that may be passed on.
std::vector<std::string> coreEnvironmentPassThrough();

}  // namespace nimbo::tunnel
