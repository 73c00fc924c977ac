// nimbo_client: the window, the tray and the screens around one ClientController.
#include <QApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QTimer>
#include <QtQml/QQmlExtensionPlugin>
#include <cstdio>

#include "controller/client_controller.h"
#include "core/tunnel_channel.h"
#include "desktop/desktop_shell.h"
#include "desktop/exit_coordinator.h"
#include "desktop/termination_watcher.h"
#include "main_window.h"
#include "network/trusted_roots.h"
#include "platform.h"
#include "session/session_store.h"
#include "system_proxy/login_start.h"
#include "text/app_text.h"
#include "tunnel_bridge/link_tunnel_channel.h"
#include "ui/client_backend.h"
#include "ui/client_bridge.h"
#include "ui/desktop_services.h"
#include "ui/prompt_queue.h"
#include "ui/ui_fonts.h"
#include "wiring/client_wiring.h"

Q_IMPORT_QML_PLUGIN(Nimbo_UiPlugin)

Q_LOGGING_CATEGORY(lcRunner, "nimbo.runner")

namespace {

using namespace nimbo;

// Test and demo runs point the client at their own files, and a user may point it at another
// core program.
struct Overrides {
  QString preferencesPath;
  QString corePath;

  static Overrides fromEnvironment() {
    Overrides overrides;
    overrides.preferencesPath = qEnvironmentVariable("NIMBO_PREFERENCES_PATH");
    if (overrides.preferencesPath.isEmpty()) {
      overrides.preferencesPath = SessionStore::defaultPreferencesPath();
    }
    // The same variables as nimbo, and the one the missing-core message names.
    overrides.corePath = qEnvironmentVariable("SING_BOX_PATH");
    if (overrides.corePath.isEmpty()) overrides.corePath = qEnvironmentVariable("NIMBO_CORE_PATH");
    return overrides;
  }
};

}  // namespace

int main(int argc, char** argv) {
  QElapsedTimer sinceMain;
  sinceMain.start();
  const qint64 beforeMain = runner::millisecondsSinceProcessStart().value_or(0);
  runner::attachParentConsole();

  QApplication app(argc, argv);
  runner::setProgramIdentity();
  QCoreApplication::setOrganizationName(QStringLiteral("Nimbo"));
  QCoreApplication::setApplicationName(QStringLiteral("NimboClient"));
  QGuiApplication::setApplicationDisplayName(QStringLiteral("Nimbo Client"));
  // Ties the windows to the installed desktop entry (its icon and name on Wayland).
  QGuiApplication::setDesktopFileName(QStringLiteral("nimbo-client"));
  // The tray keeps the client alive; the exit coordinator decides when it ends.
  QApplication::setQuitOnLastWindowClosed(false);
  const QStringList arguments = QCoreApplication::arguments().mid(1);
  const bool quitAfterFirstFrame = arguments.contains(QStringLiteral("--quit-after-first-frame"));
  // Started at login: the client lives in the tray until the user opens it.
  const bool startHidden = arguments.contains(QString::fromUtf16(kStartHiddenFlag));

  QQuickStyle::setStyle(QStringLiteral("Material"));
  installUiFonts();

  const Overrides overrides = Overrides::fromEnvironment();
  // TUN mode reaches the tunnel service through this channel; the handler answers on a worker
  // thread so the window keeps painting while the service or an installer is awaited.
  if (!tunnelChannel()) registerTunnelChannel();
  PromptQueue prompts;
  DesktopUrlLauncher urlLauncher;
  SystemClipboard clipboard;
  ClientWiring wiring;
  wiring.preferencesPath = overrides.preferencesPath;
  wiring.corePath = overrides.corePath;
  // A client that was killed while connected left the system proxy pointing at its port.
  wiring.recoverSystemProxy = true;
  wiring.prompts = &prompts;
  wiring.urlLauncher = &urlLauncher;
  ClientController controller(wireClientController(wiring));
  ControllerBackend backend(controller);
  ClientBridge bridge(backend, &prompts, &clipboard);
  bridge.setArguments(arguments);
  bridge.setLoginStart(createPlatformLoginStart());
  ClientBridge::setInstance(&bridge);

  ExitCoordinator exit([&backend] { return backend.prepareForExit(); });
  TerminationWatcher terminationWatcher(exit);
  // Any other way out (a session manager asking the application to quit) still cleans up.
  QObject::connect(&app, &QCoreApplication::aboutToQuit, &exit, [&exit] { exit.finishBlocking(); });

  QQmlApplicationEngine engine;
  QQuickWindow* window = runner::loadMainWindow(engine);
  if (!window) {
    qCCritical(lcRunner) << "the main window could not be created";
    return 1;
  }
  runner::placeMainWindow(*window);
  DesktopShell shell(*window, exit);
  shell.init();
  // The tray menu speaks the user's language, and follows a change of it.
  const auto followLanguage = [&shell, &controller] {
    const auto& session = controller.state().session;
    const AppText text(session ? session->locale() : AppLocale::zh);
    shell.setMenuTexts(text.message(DesktopShell::kShowItem),
                       text.message(DesktopShell::kExitItem));
  };
  QObject::connect(&controller, &ClientController::stateChanged, &shell, followLanguage);
  // The client starts once the window shows its first frame (the splash screen, since no session
  // is loaded yet), so that parsing the root bundle and reading the preferences do not delay
  // it; a window that is never drawn still gets a client after a second. The roots go in
  // before the first request.
  bool clientStarted = false;
  const auto startOnce = [&] {
    if (clientStarted) return;
    clientStarted = true;
    installTrustedRoots();
    controller.start();  // started without waiting
  };
  if (!quitAfterFirstFrame) QTimer::singleShot(1000, &app, startOnce);
  // For the start-up bench: the time is taken the moment the first frame is swapped, not when
  // the event loop gets round to the callback below.
  qint64 firstFrameAt = -1;
  if (quitAfterFirstFrame) {
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [&] {
          if (firstFrameAt < 0) firstFrameAt = beforeMain + sinceMain.elapsed();
        },
        Qt::DirectConnection);
  }
  runner::whenFirstFrameDrawn(*window, [&] {
    if (quitAfterFirstFrame) {
      std::printf("first frame after %lld ms\n", static_cast<long long>(firstFrameAt));
      std::fflush(stdout);
      exit.requestExit(0);
      return;
    }
    startOnce();
  });
  // Before the window appears, so that its first frame already has the user's title-bar theme.
  runner::followSystemTitleBarTheme(*window);
  // The scene is complete before the window appears, so its first frame is the finished screen.
  // A hidden start draws no frame; the client then starts on the one-second timer above.
  if (!startHidden || quitAfterFirstFrame) {
    window->show();
    window->requestActivate();
  }

  const int code = QApplication::exec();
  ClientBridge::setInstance(nullptr);
  return code;
}
