/*
 * Makes the Windows login start for the running executable, with a runner that starts real
 * processes.
 */
#include <QCoreApplication>

#include "system_proxy/login_start.h"

namespace nimbo {

std::unique_ptr<LoginStart> createPlatformLoginStart() {
  return std::make_unique<WindowsRunKey>(std::make_shared<ProcessCommandRunner>(),
                                         QCoreApplication::applicationFilePath());
}

}  // namespace nimbo
