#include <QCoreApplication>
#include <QStandardPaths>

#include "system_proxy/login_start.h"

namespace nimbo {

std::unique_ptr<LoginStart> createPlatformLoginStart() {
  // GenericConfigLocation is $XDG_CONFIG_HOME, or ~/.config when that is unset.
  return std::make_unique<XdgAutostart>(
      QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation),
      QCoreApplication::applicationFilePath());
}

}  // namespace nimbo
