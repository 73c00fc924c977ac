// The main window: loaded from the QML module, placed and sized, shown once its scene is
// complete, and the moment of its first drawn frame.
#pragma once

#include <QObject>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <functional>

namespace nimbo::runner {

inline constexpr char kMainQml[] = "qrc:/qt/qml/Nimbo/Ui/Main.qml";

// Loads the main window into engine; null when the scene could not be created.
QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine);

// Places the window at (10, 10) with a client area of 1280 x 720 logical pixels.
void placeMainWindow(QQuickWindow& window);

// Calls onFirstFrame once, right after the window's first frame has been drawn.
void whenFirstFrameDrawn(QQuickWindow& window, std::function<void()> onFirstFrame);

}  // namespace nimbo::runner
