/*
 * Forwards links to the desktop's URL handler and text to the system clipboard, if there is one.
 */
#include "ui/desktop_services.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>

namespace nimbo {

bool DesktopUrlLauncher::open(const QUrl& url) { return QDesktopServices::openUrl(url); }

void SystemClipboard::setText(const QString& text) {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

}  // namespace nimbo
