// The client lives in the tray: closing or minimising the main window only hides it, the tray
// icon brings it back, and the tray menu's exit item ends the client (through the exit
// coordinator, which first stops a local core). On a desktop without a tray the window behaves
// normally, so that closing it never leaves an invisible process behind.
#pragma once

#include <QIcon>
#include <QObject>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QWindow>
#include <functional>
#include <memory>

#include "text/chinese_texts.h"

class QMenu;

namespace nimbo {

class ExitCoordinator;

struct DesktopShellOptions {
  // The packaged tray icon.
  QString trayIconPath = QStringLiteral(":/assets/tray/tray_icon.ico");
  // Whether this desktop shows tray icons. Tests decide it themselves, since no tray host runs
  // on their display.
  std::function<bool()> trayAvailable = [] { return QSystemTrayIcon::isSystemTrayAvailable(); };
};

class DesktopShell : public QObject {
  Q_OBJECT

 public:
  inline static const QString kTooltip = QStringLiteral("Nimbo Client");
  inline static const QString kShowItem = chinese::trayShowWindow();
  inline static const QString kExitItem = chinese::trayQuit();

  DesktopShell(QWindow& window, ExitCoordinator& exit, DesktopShellOptions options = {},
               QObject* parent = nullptr);
  ~DesktopShell() override;

  // Sets up the tray icon, its menu and the window's close and minimise handling. Only the
  // first call does anything.
  void init();
  // The menu items in the user's language (kShowItem and kExitItem until this is called); kept
  // for a menu that init() makes later.
  void setMenuTexts(const QString& showItem, const QString& exitItem);

  bool hasTray() const { return tray_ != nullptr; }
  QSystemTrayIcon* trayIcon() const { return tray_.get(); }
  QMenu* trayMenu() const { return menu_.get(); }

  void hideToTray();
  // Shows the window in its normal state and gives it the focus.
  void showWindow();
  // Removes the tray icon and ends the client.
  void quit();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
  void onWindowStateChanged(Qt::WindowState state);
  void removeTray();

  QPointer<QWindow> window_;
  ExitCoordinator& exit_;
  DesktopShellOptions options_;
  bool initialised_ = false;
  QString showText_ = kShowItem;
  QString exitText_ = kExitItem;
  bool closePrevention_ = false;
  std::unique_ptr<QMenu> menu_;
  std::unique_ptr<QSystemTrayIcon> tray_;
};

}  // namespace nimbo
