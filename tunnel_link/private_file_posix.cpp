/*
 * Swaps in new contents by way of a temporary: create, write, close, rename. Any failure after
 * creation unlinks the temporary and leaves the old file as it was.
 */
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "tunnel_link/private_file.h"
#include "tunnel_link/system_error.h"

namespace nimbo::tunnel {

std::string writePrivateFile(const std::filesystem::path& path, std::string_view contents) {
  // Same folder, hence the same file system, which rename needs.
  std::string temporary = path.string() + ".XXXXXX";
  const int fd = mkostemp(temporary.data(), O_CLOEXEC);  // 0600, created exclusively
  if (fd < 0) return "Cannot create " + path.string() + "." + systemErrorSuffix(errno);
  std::size_t written = 0;
  while (written < contents.size()) {
    const ssize_t n = write(fd, contents.data() + written, contents.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // A write that returns 0 sets no errno, so EIO stands in.
      const int error = n < 0 ? errno : EIO;
      close(fd);
      unlink(temporary.c_str());
      return "Cannot write " + path.string() + "." + systemErrorSuffix(error);
    }
    written += static_cast<std::size_t>(n);
  }
  // Closing may report a delayed write error, so it comes before the rename.
  if (close(fd) != 0) {
    const int error = errno;
    unlink(temporary.c_str());
    return "Cannot write " + path.string() + "." + systemErrorSuffix(error);
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int error = errno;
    unlink(temporary.c_str());
    return "Cannot write " + path.string() + "." + systemErrorSuffix(error);
  }
  return {};
}

void removeFileQuietly(const std::filesystem::path& path) { unlink(path.c_str()); }

}  // namespace nimbo::tunnel
