/*
 * Ties one window to a tray icon and its menu. Nothing is hooked up until init() runs: it filters
 * the window's events, follows its state and, where a tray is available, builds the menu, the icon
 * and the message sink in that order. Closing and minimising then lead to hideToTray(), the icon
 * and the show item to showWindow(), and the exit item to quit(), which takes the tray down before
 * it asks the coordinator to exit.
 */
#include "desktop/desktop_shell.h"

#include <QAction>
#include <QEvent>
#include <QLoggingCategory>
#include <QMenu>

#include "desktop/exit_coordinator.h"
#include "notifications/tray_notifier.h"

Q_DECLARE_LOGGING_CATEGORY(lcDesktop)

namespace nimbo {
namespace {

// Desktop notifications shown as messages of the tray icon.
class SystemTrayMessageSink : public TrayMessageSink {
 public:
  explicit SystemTrayMessageSink(QSystemTrayIcon* icon) : icon_(icon) {}
  bool canShowMessages() const override {
    return icon_ && icon_->isVisible() && QSystemTrayIcon::supportsMessages();
  }
  void showMessage(const QString& title, const QString& body) override {
    if (icon_) icon_->showMessage(title, body, QSystemTrayIcon::Information);
  }

 private:
  // Becomes null when the icon is destroyed, so a sink still held elsewhere does nothing instead
  // of reaching a deleted icon.
  QPointer<QSystemTrayIcon> icon_;
};

}  // namespace

// The window is held by a guarded pointer and may be destroyed first; the coordinator is held by
// reference and must outlive the shell.
DesktopShell::DesktopShell(QWindow& window, ExitCoordinator& exit, DesktopShellOptions options,
                           QObject* parent)
    : QObject(parent), window_(&window), exit_(exit), options_(std::move(options)) {}

DesktopShell::~DesktopShell() {
  removeTray();
  if (window_) window_->removeEventFilter(this);
}

void DesktopShell::init() {
  if (initialised_ || !window_) return;
  initialised_ = true;
  window_->installEventFilter(this);
  connect(window_, &QWindow::windowStateChanged, this, &DesktopShell::onWindowStateChanged);
  // Set before the tray check, because without a tray the close event must still be caught to go
  // through quit().
  closePrevention_ = true;

  if (!options_.trayAvailable()) {
    qCInfo(lcDesktop) << "this desktop shows no tray icons: closing the window ends the client";
    return;
  }
  menu_ = std::make_unique<QMenu>();
  QAction* show = menu_->addAction(showText_);
  show->setObjectName(QStringLiteral("show"));
  menu_->addSeparator();
  QAction* quitAction = menu_->addAction(exitText_);
  quitAction->setObjectName(QStringLiteral("exit"));
  connect(show, &QAction::triggered, this, &DesktopShell::showWindow);
  connect(quitAction, &QAction::triggered, this, &DesktopShell::quit);

  tray_ = std::make_unique<QSystemTrayIcon>();
  QIcon icon(options_.trayIconPath);
  if (icon.isNull()) qCWarning(lcDesktop) << "tray icon not found at" << options_.trayIconPath;
  tray_->setIcon(icon);
  tray_->setToolTip(kTooltip);
  // The icon does not take ownership of the menu, so the menu has to outlive it; removeTray()
  // resets the icon first for that reason.
  tray_->setContextMenu(menu_.get());
  connect(tray_.get(), &QSystemTrayIcon::activated, this, &DesktopShell::onTrayActivated);
  tray_->show();
  setTrayMessageSink(std::make_shared<SystemTrayMessageSink>(tray_.get()));
}

bool DesktopShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::Close && closePrevention_) {
    event->ignore();
    if (hasTray()) {
      hideToTray();
    } else {
      // Without a tray nothing could bring a hidden window back: the close ends the client.
      quit();
    }
    // Stops the event here, so the window never handles the close itself.
    return true;
  }
  return QObject::eventFilter(watched, event);
}

void DesktopShell::onTrayActivated(QSystemTrayIcon::ActivationReason reason) {
  // The context menu opens by itself on a right click, without raising the window.
  if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick) showWindow();
}

void DesktopShell::onWindowStateChanged(Qt::WindowState state) {
  if (state == Qt::WindowMinimized && hasTray()) hideToTray();
}

void DesktopShell::setMenuTexts(const QString& showItem, const QString& exitItem) {
  showText_ = showItem;
  exitText_ = exitItem;
  if (!menu_) return;
  for (QAction* action : menu_->actions()) {
    // Items are found by the object names given in init(), since their texts change; the separator
    // has neither name.
    if (action->objectName() == QLatin1String("show")) action->setText(showText_);
    if (action->objectName() == QLatin1String("exit")) action->setText(exitText_);
  }
}

void DesktopShell::hideToTray() {
  if (window_) window_->hide();
}

void DesktopShell::showWindow() {
  if (!window_) return;
  // Clears only the minimised flag, so a maximised window comes back maximised.
  window_->setWindowStates(window_->windowStates() & ~Qt::WindowMinimized);
  window_->show();
  window_->raise();
  window_->requestActivate();
}

void DesktopShell::quit() {
  removeTray();
  // With this off, a close event that arrives during the exit passes the filter instead of
  // starting quit() again.
  closePrevention_ = false;
  if (window_) window_->hide();
  exit_.requestExit(0);
}

void DesktopShell::removeTray() {
  if (!tray_) return;
  // The sink is withdrawn while its icon still exists, and only then is the icon destroyed.
  setTrayMessageSink(nullptr);
  tray_->hide();
  tray_.reset();
  menu_.reset();
}

}  // namespace nimbo
