// Creating the core controller for a connection mode, and the recovery of what a killed client
// left behind.
#pragma once

#include <QCoroTask>
#include <QString>
#include <functional>
#include <memory>
#include <optional>

#include "core/sing_box_controller.h"
#include "system_proxy/system_proxy_factory.h"
#include "vocabulary/enums.h"

namespace nimbo {

struct SingBoxControllerOptions {
  // The preferences file that keeps the system proxy snapshot; the client's default when empty.
  QString preferencesPath;
  // Makes the TUN-mode controller (it needs the runner's tunnel channel). Without it, TUN mode
  // behaves as on a runner that has no channel.
  std::function<std::unique_ptr<SingBoxController>()> nativeTunnelController;
  // The core program of the local proxy mode; found on disk when empty.
  QString corePath;
};

// createPlatformSingBoxController of mode, local proxy when none is given.
std::unique_ptr<SingBoxController> createSingBoxController(
    std::optional<ConnectionMode> mode = std::nullopt,
    const SingBoxControllerOptions& options = {});

// A new controller for mode: TUN mode for nativeTunnel, else the local proxy process controller
// with an empty log, no process, no folder and its own system proxy switch.
std::unique_ptr<SingBoxController> createPlatformSingBoxController(
    ConnectionMode mode, const SingBoxControllerOptions& options = {});

// Ends the local core that a killed client left running, then puts back the system proxy
// settings it left pointing at its local port. Run once when the client starts, before anything
// binds that port; never fails.
QCoro::Task<> recoverDesktopSystemProxy(QString preferencesPath = {});

}  // namespace nimbo
