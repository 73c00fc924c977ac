#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <cerrno>
#include <cstring>

#include "session/private_preferences.h"

namespace nimbo {
namespace {

Q_LOGGING_CATEGORY(lcPreferences, "nimbo.session")

}  // namespace

void restrictPreferencesFile(const QString& path) {
  if (path.isEmpty()) return;
  QDir().mkpath(QFileInfo(path).absolutePath());
  const QByteArray name = QFile::encodeName(path);
  // Created 0600 when missing (the umask can only take bits away); O_NOFOLLOW so a link put in
  // its place is not followed to another file.
  const int fd = ::open(name.constData(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    qCWarning(lcPreferences) << "Cannot open the preferences file" << path << ":"
                             << std::strerror(errno);
    return;
  }
  struct stat info {};
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) != 0 &&
      ::fchmod(fd, info.st_mode & 0700) != 0) {
    qCWarning(lcPreferences) << "Cannot restrict the preferences file" << path << ":"
                             << std::strerror(errno);
  }
  ::close(fd);
}

}  // namespace nimbo
