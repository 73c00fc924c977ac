#include "sing_box/core_child.h"
#include "sing_box/process_sing_box_controller.h"

namespace nimbo {

QString currentTargetDirectory() { return QStringLiteral("windows/x64"); }

QString coreProgramName() { return QStringLiteral("sing-box.exe"); }

// Windows has no parent-death signal; the started core joins the client's job instead.
void tieCoreToClient(QProcess&) {}

}  // namespace nimbo
