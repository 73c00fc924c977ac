#include "sing_box/process_sing_box_controller.h"

namespace nimbo {

QString currentTargetDirectory() { return QStringLiteral("linux/x64"); }

QString coreProgramName() { return QStringLiteral("sing-box"); }

}  // namespace nimbo
