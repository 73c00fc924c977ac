// The fonts the screens rely on: the Material Icons font and the interface font packaged with
// the module (a Chinese face cut down to the characters the client shows, Latin included).
#pragma once

#include <QString>

namespace nimbo {

inline constexpr char kIconFontResource[] = ":/qt/qml/Nimbo/Ui/fonts/MaterialIcons-Regular.ttf";
inline constexpr char kUiFontRegularResource[] = ":/qt/qml/Nimbo/Ui/fonts/NimboUiSans-Regular.otf";
inline constexpr char kUiFontBoldResource[] = ":/qt/qml/Nimbo/Ui/fonts/NimboUiSans-Bold.otf";
inline constexpr char kUiFontFamily[] = "Nimbo UI Sans";

// Registers the packaged fonts and sets the application font. Call after the application object
// exists and before the engine loads. Returns the icon font's family, empty when it could not
// be loaded (icons then show their ligature names).
QString installUiFonts();

}  // namespace nimbo
