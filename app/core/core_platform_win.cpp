#include <QFileInfo>

#include "core/core_child.h"
#include "core/process_sing_box_controller.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

QString currentTargetDirectory() { return QStringLiteral("windows/x64"); }

QString coreProgramName() { return QStringLiteral("sing-box.exe"); }

// The installation folder under Program Files is writable by administrators only; the client
// does not second-guess the access rules of a folder the user chose with SING_BOX_PATH.
std::optional<QString> coreCandidateProblem(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return path + u": no such file"_s;
  if (!info.isFile()) return path + u" is not a regular file"_s;
  return std::nullopt;
}

// Windows has no parent-death signal; the started core joins the client's job instead.
void tieCoreToClient(QProcess&) {}

}  // namespace nimbo
