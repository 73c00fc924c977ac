#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "core/core_child.h"
#include "core/core_lifetime.h"
#include "core/process_sing_box_controller.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

QString currentTargetDirectory() { return QStringLiteral("linux/x64"); }

QString coreProgramName() { return QStringLiteral("sing-box"); }

namespace {

// Why nobody but this user or root could have put a program here, or the reason they could.
std::optional<QString> ownershipProblem(const QString& path, const struct stat& status,
                                        const QString& what) {
  const uid_t self = ::geteuid();
  if (status.st_uid != self && status.st_uid != 0) {
    return path + what + u" belongs to another user"_s;
  }
  // A folder with the sticky bit (like /tmp) keeps others from replacing files they do not own.
  const bool others = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  if (others && !(S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0)) {
    return path + what + u" may be changed by other users"_s;
  }
  return std::nullopt;
}

}  // namespace

std::optional<QString> coreCandidateProblem(const QString& path) {
  struct stat status {};
  const QByteArray native = QFile::encodeName(path);
  if (::stat(native.constData(), &status) != 0) return path + u": no such file"_s;
  if (!S_ISREG(status.st_mode)) return path + u" is not a regular file"_s;
  if (::access(native.constData(), X_OK) != 0) return path + u" is not executable"_s;
  if (auto problem = ownershipProblem(path, status, QString())) return problem;
  const QString folder = QFileInfo(path).absolutePath();
  struct stat folderStatus {};
  if (::stat(QFile::encodeName(folder).constData(), &folderStatus) != 0) {
    return folder + u": no such folder"_s;
  }
  return ownershipProblem(folder, folderStatus, u" (the core's folder)"_s);
}

void tieCoreToClient(QProcess& process) {
  // Taken here, in the client: in the child getpid() is the child's own id.
  const std::int64_t client = currentProcessId();
  process.setChildProcessModifier([client] { endWithParent(client); });
}

}  // namespace nimbo
