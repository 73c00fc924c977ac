// The end of the desktop session where it does not arrive as a signal: Windows sends the window
// WM_ENDSESSION and ends the process soon after it has been answered.
#pragma once

#include <QObject>
#include <memory>

namespace nimbo {

class ExitCoordinator;

// Runs the exit's cleanup when the session ends, for as long as the returned object lives (null
// where the platform needs nothing beyond the end requests).
std::unique_ptr<QObject> watchSessionEnd(ExitCoordinator& exit);

}  // namespace nimbo
