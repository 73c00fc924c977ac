/*
 * Turns a ClientWiring into the dependencies of ClientController, filling each unset part with a
 * default. The preferences path is settled first, because the store, the default token protection,
 * the notifications, the core options and the proxy recovery all have to work from the same one.
 * The core controllers, the recovery and the tunnel check are handed over as callables and run
 * only when called.
 */
#include "wiring/client_wiring.h"

#include "core/native_tunnel_controller.h"
#include "core/process_sing_box_controller.h"
#include "core/sing_box_factory.h"
#include "notifications/client_notification_service.h"
#include "notifications/desktop_notifier.h"
#include "secrets/token_protector.h"
#include "service_api/api_client.h"
#include "session/session_store.h"

namespace nimbo {

ClientControllerDeps wireClientController(const ClientWiring& wiring) {
  const QString path = wiring.preferencesPath.isEmpty() ? SessionStore::defaultPreferencesPath()
                                                        : wiring.preferencesPath;
  ClientControllerDeps deps;
  deps.store = std::make_shared<SessionStore>(
      path, wiring.tokenProtector ? wiring.tokenProtector : createDefaultTokenProtector(path));
  deps.notificationService = std::make_shared<ClientNotificationService>(
      wiring.notifier ? wiring.notifier : createDesktopNotifier(), path);

  SingBoxControllerOptions options;
  options.preferencesPath = path;
  options.corePath = wiring.corePath;
  options.nativeTunnelController = wiring.nativeTunnelController
                                       ? wiring.nativeTunnelController
                                       : makeNativeTunnelControllerFactory();
  // Captured by value: the callable outlives this function, so a reference to the local options
  // would dangle.
  deps.makeCoreController = [options](ConnectionMode mode) {
    return createPlatformSingBoxController(mode, options);
  };
  if (wiring.recoverSystemProxy) {
    deps.recoverSystemProxy = [path] { return recoverDesktopSystemProxy(path); };
  }
  deps.ensureTunnelServiceReady = []() -> QCoro::Task<> {
    const TunnelServiceStatus status = co_await tunnelServiceStatus();
    // An unsupported or already ready service is left alone. The lambda captures nothing, which
    // matters for a coroutine: captures live in the closure, which could be gone after a co_await.
    if (status.supported && !status.ready) co_await installTunnelService();
  };
  deps.makeApiClient = [](const QString& baseUrl) { return ApiClient(baseUrl); };
  deps.prompts = wiring.prompts;
  deps.urlLauncher = wiring.urlLauncher;
  return deps;
}

}  // namespace nimbo
