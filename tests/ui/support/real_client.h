// What the tests of the real client start from: the testbed service, the client's preferences
// with the service's address in them, the desktop's proxy settings in a folder of the test's
// own, and the controller as the program wires it, shown on the real screens.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "controller/client_controller.h"
#include "network/trusted_roots.h"
#include "quick_harness.h"
#include "secrets/aes_gcm_token_protector.h"
#include "support/quiet_notifier.h"
#include "support/temp_settings.h"
#include "support/testbed_service.h"
#include "ui/client_backend.h"
#include "wiring/client_wiring.h"

namespace nimbo::test {

class RealClientSetup {
 public:
  // Trusts the testbed's certificates, points the desktop's proxy settings (gsettings with its
  // keyfile backend) at the temporary folder, and saves the service's address as a user who
  // typed it once. Call from the test's set-up, under ASSERT_NO_FATAL_FAILURE.
  void prepare() {
    ASSERT_TRUE(testbed.running());
    ASSERT_TRUE(config.isValid());
    installTrustedRoots();
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    qputenv("GSETTINGS_BACKEND", "keyfile");
    qputenv("XDG_CURRENT_DESKTOP", "GNOME");
    auto settings = prefs.open();
    settings->setValue(QStringLiteral("nimbo.baseUrl"), testbed.baseUrl());
    settings->sync();
  }

  // The controller's parts as the program wires them, over the test's preferences and core, with
  // a notifier that shows nothing; the test replaces what it must before building the controller.
  ClientControllerDeps wire(PromptQueue* prompts = nullptr,
                            UrlLauncher* urlLauncher = nullptr) const {
    ClientWiring wiring;
    wiring.preferencesPath = prefs.path();
    wiring.tokenProtector = std::make_shared<AesGcmTokenProtector>(
        AesGcmTokenProtector::Options{prefs.dir() + QStringLiteral("/keys/token.key"), nullptr});
    wiring.notifier = std::make_shared<QuietNotifier>();
    wiring.corePath = corePath;
    // The test's desktop settings start clean; nothing was left behind to put back.
    wiring.recoverSystemProxy = false;
    wiring.prompts = prompts;
    wiring.urlLauncher = urlLauncher;
    return wireClientController(wiring);
  }

  TestbedService testbed;
  TempSettings prefs;
  QTemporaryDir config;
  // The stand-in core the build made, for local proxy mode; empty when it was not built.
  QString corePath = qEnvironmentVariable("NIMBO_STANDIN_CORE_PROGRAM");
};

// The real screens over a real controller, which is started without waiting, as the program
// starts it, once the screens have loaded.
class ControllerScreens {
 public:
  ControllerScreens(std::unique_ptr<ClientController> controller, PromptQueue* prompts)
      : controller(std::move(controller)), backend(*this->controller), ui(backend, prompts) {
    if (ui.loaded()) this->controller->start();
  }

  const ClientState& state() const { return controller->state(); }
  bool idle() const { return !state().busy; }
  bool connected() const { return state().connection.status == TunnelStatus::connected; }
  bool disconnected() const { return state().connection.status == TunnelStatus::disconnected; }
  // The notice on the screen, for failure messages.
  std::string message() const {
    return state().notice ? noticeText(*state().notice, AppLocale::zh).toStdString()
                          : std::string();
  }

  std::unique_ptr<ClientController> controller;
  ControllerBackend backend;
  QuickHarness ui;
};

}  // namespace nimbo::test
