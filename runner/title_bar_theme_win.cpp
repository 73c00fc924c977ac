/*
 * Reads the user's app theme from the registry and hands it to the desktop window manager as one
 * window's dark-mode attribute; each call reads the registry afresh, so calling again picks up a
 * changed setting.
 */
#include <dwmapi.h>

#include "win32_pieces.h"

namespace nimbo::runner::win32 {
namespace {
// DWMWA_USE_IMMERSIVE_DARK_MODE; older SDK headers do not name it.
constexpr DWORD kImmersiveDarkModeAttribute = 20;
}  // namespace

std::optional<DWORD> readAppsUseLightTheme() {
  DWORD value = 0;
  DWORD size = sizeof(value);
  // RRF_RT_REG_DWORD makes a value of another type fail, so it ends as nullopt and never as
  // misread bytes.
  const LSTATUS status = RegGetValueW(
      HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
  if (status != ERROR_SUCCESS) return std::nullopt;
  return value;
}

void applyTitleBarTheme(HWND window) {
  const std::optional<DWORD> light = readAppsUseLightTheme();
  if (!light) return;
  const BOOL dark = *light == 0 ? TRUE : FALSE;
  DwmSetWindowAttribute(window, kImmersiveDarkModeAttribute, &dark, sizeof(dark));
}

}  // namespace nimbo::runner::win32
