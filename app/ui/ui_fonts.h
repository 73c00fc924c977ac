// The fonts the screens rely on: the Material Icons font packaged with the module, and a
// default family that covers both Latin and Chinese text evenly.
#pragma once

#include <QString>

namespace nimbo {

inline constexpr char kIconFontResource[] = ":/qt/qml/Nimbo/Ui/fonts/MaterialIcons-Regular.ttf";

// Registers the icon font and sets the application font. Call after the application object
// exists and before the engine loads. Returns the icon font's family, empty when it could not
// be loaded (icons then show their ligature names).
QString installUiFonts();

}  // namespace nimbo
