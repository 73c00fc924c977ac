// The one place where the product's parts are chosen and put together for ClientController: the
// session store and its token protection, the notification service, the core controllers of both
// connection modes, the system proxy recovery, the tunnel service check and the service client.
// The desktop client, `nimbo` and the tests all start from here and replace only what they must.
#pragma once

#include <QString>
#include <functional>
#include <memory>

#include "controller/client_controller.h"

namespace nimbo {

class DesktopNotifier;
class TokenProtector;

struct ClientWiring {
  // The preferences file (session, notification history, system proxy snapshot); the user's
  // default when empty.
  QString preferencesPath;
  // The core program of local proxy mode; found on disk when empty.
  QString corePath;
  // Makes the TUN-mode controller on the program's tunnel channel; the channel registered at the
  // moment of each call when unset.
  std::function<std::unique_ptr<SingBoxController>()> nativeTunnelController;
  // How the session's token is kept; the platform's default when unset.
  std::shared_ptr<TokenProtector> tokenProtector;
  // Where service notices are shown; the desktop's notifications when unset.
  std::shared_ptr<DesktopNotifier> notifier;
  // Put back, at start, system proxy settings that a killed client left behind. Only a program
  // that takes the local proxy port over may do so.
  bool recoverSystemProxy = true;
  UserPrompts* prompts = nullptr;
  UrlLauncher* urlLauncher = nullptr;
};

// Complete dependencies for ClientController.
ClientControllerDeps wireClientController(const ClientWiring& wiring);

}  // namespace nimbo
