// Text for a terminal. Much of what `nimbo` prints comes from the service (notification titles
// and bodies, plan and device names, error texts), and a terminal obeys control characters in
// whatever it is given: escape sequences can retitle the window, clear the screen, move the
// cursor over earlier lines or, on some terminals, answer back into the input.
#pragma once

#include <QString>

namespace nimbo::cli {

// text with every control character and escape sequence replaced by U+FFFD: the C0 controls
// except the line break and the tab, DEL, the C1 controls, and whole ESC (and C1-introduced)
// sequences, so that none of their parameters is left to read as text either. Line breaks and
// tabs stay, since several lines are printed as one text.
QString terminalSafe(const QString& text);

}  // namespace nimbo::cli
