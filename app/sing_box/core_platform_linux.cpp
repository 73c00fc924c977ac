#include <QProcess>

#include "sing_box/core_child.h"
#include "sing_box/core_lifetime.h"
#include "sing_box/process_sing_box_controller.h"

namespace nimbo {

QString currentTargetDirectory() { return QStringLiteral("linux/x64"); }

QString coreProgramName() { return QStringLiteral("sing-box"); }

void tieCoreToClient(QProcess& process) {
  // Taken here, in the client: in the child getpid() is the child's own id.
  const std::int64_t client = currentProcessId();
  process.setChildProcessModifier([client] { endWithParent(client); });
}

}  // namespace nimbo
