/*
 * Prepares the service's data folder, reads the end of a file and builds the core's environment
 * from fixed entries plus the permitted names. The three functions share no state. Failures with
 * the folder come back as text, while an unreadable file just gives an empty tail.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "tunnel_link/system_error.h"
#include "tunnel_link/tunnel_paths.h"
#include "tunnel_service/service_files.h"

namespace nimbo::tunnel {

std::string prepareServiceDataFolder(const std::filesystem::path& folder) {
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    return "Cannot create the data folder " + folder.string() + "." + systemErrorSuffix(errno);
  }
  struct stat info {};
  // lstat, because a link to a folder must not pass as the folder itself.
  if (lstat(folder.c_str(), &info) != 0) {
    return "Cannot inspect the data folder " + folder.string() + "." + systemErrorSuffix(errno);
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != geteuid()) {
    return "The data folder " + folder.string() + " must be a folder of uid " +
           std::to_string(geteuid()) + ".";
  }
  if ((info.st_mode & 077) != 0 && chmod(folder.c_str(), 0700) != 0) {
    return "Cannot restrict the data folder " + folder.string() + "." + systemErrorSuffix(errno);
  }
  return {};
}

std::string readFileTail(const std::filesystem::path& path, std::size_t limit) {
  // Without O_NONBLOCK, opening a FIFO would wait for a writer before fstat could reject it.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return {};
  std::string tail;
  struct stat info {};
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t wanted = std::min(size, limit);
    tail.resize(wanted);
    std::size_t got = 0;
    while (got < wanted) {
      // A file of 1000 bytes with limit 300 is read from offset 700; if it shrinks meanwhile,
      // pread returns 0 and the tail is cut to what was got.
      const ssize_t n =
          pread(fd, tail.data() + got, wanted - got, static_cast<off_t>(size - wanted + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    tail.resize(got);
  }
  close(fd);
  return tail;
}

std::vector<std::string> coreEnvironment(const std::filesystem::path& dataFolder) {
  std::vector<std::string> environment = {
      "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin",
      "HOME=" + dataFolder.string()};
  for (const std::string& name : coreEnvironmentPassThrough()) {
    // Already set above; passing them on would put a second entry of the same name in the list.
    if (name == "PATH" || name == "HOME") continue;
    if (auto value = environmentValue(name.c_str())) environment.push_back(name + "=" + *value);
  }
  return environment;
}

}  // namespace nimbo::tunnel
