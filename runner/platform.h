// What the runner does differently per platform: the console, the title-bar theme and the
// clock of the process start.
#pragma once

#include <QtGlobal>
#include <optional>

class QWindow;

namespace nimbo::runner {

// Windows: attaches to the console of the parent process (or opens one under a debugger) so
// that output can be seen. Elsewhere the standard streams are already there.
void attachParentConsole();

// Windows: makes the title bar follow the user's light or dark app theme, now and whenever the
// desktop's colourisation changes. Elsewhere the window manager decides.
void followSystemTitleBarTheme(QWindow& window);

// Milliseconds since this process was created, when the platform can tell.
std::optional<qint64> millisecondsSinceProcessStart();

}  // namespace nimbo::runner
