/*
 * Maps a connection mode to a new controller and, at start-up, undoes what an earlier run left
 * behind. The proxy switch, the core record and the recovery work from one preferences path, so a
 * recovery given a different path would look in a different file from the one the controller
 * wrote.
 */
#include "core/sing_box_factory.h"

#include <utility>

#include "core/leftover_core.h"
#include "core/process_sing_box_controller.h"
#include "core/unavailable_tunnel_controller.h"

namespace nimbo {

std::unique_ptr<SingBoxController> createSingBoxController(
    std::optional<ConnectionMode> mode, const SingBoxControllerOptions& options) {
  return createPlatformSingBoxController(mode.value_or(ConnectionMode::localProxy), options);
}

std::unique_ptr<SingBoxController> createPlatformSingBoxController(
    ConnectionMode mode, const SingBoxControllerOptions& options) {
  if (mode == ConnectionMode::nativeTunnel) {
    // An empty std::function tests false, and calling it would throw std::bad_function_call, hence
    // the check before the call.
    if (options.nativeTunnelController) return options.nativeTunnelController();
    return std::make_unique<UnavailableTunnelController>();
  }
  return std::make_unique<ProcessSingBoxController>(
      createDesktopSystemProxy(options.preferencesPath),
      ProcessSingBoxController::Options{options.corePath,
                                        SystemProxySnapshotStore(options.preferencesPath)});
}

QCoro::Task<> recoverDesktopSystemProxy(QString preferencesPath) {
  // First the core an earlier run left behind: it holds the local port, and the settings it was
  // serving are put back next.
  co_await endLeftoverCore(preferencesPath);
  // Held as a local of the coroutine, so it outlives the awaited restore.
  const std::unique_ptr<DesktopSystemProxy> proxy = createDesktopSystemProxy(preferencesPath);
  co_await proxy->recoverPersistedSnapshot();
}

}  // namespace nimbo
