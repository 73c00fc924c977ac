// What the runner does differently per platform: the program's identity on the desktop, the
// console, the title-bar theme and the clock of the process start.
#pragma once

#include <QtGlobal>
#include <optional>

class QWindow;

namespace nimbo::runner {

// How the desktop knows the client, set before any window shows. Windows: the process's
// AppUserModelID "Nimbo.Client", under which the taskbar groups its windows and the tray's
// notifications are attributed; the window and taskbar icon is the program's IDI_ICON1 resource.
// Elsewhere: the window icon, from the packaged assets.
void setProgramIdentity();

// Windows: attaches to the console of the parent process (or opens one under a debugger) so
// that output can be seen. Elsewhere the standard streams are already there.
void attachParentConsole();

// Windows: makes the title bar follow the user's light or dark app theme, now and whenever the
// desktop's colourisation changes. Elsewhere the window manager decides.
void followSystemTitleBarTheme(QWindow& window);

// Milliseconds since this process was created, when the platform can tell.
std::optional<qint64> millisecondsSinceProcessStart();

}  // namespace nimbo::runner
