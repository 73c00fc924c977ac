#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWindow>

#include "notifications/desktop_notifier.h"
#include "platform.h"
#include "win32_pieces.h"

namespace nimbo::runner {
namespace {

// A switch between the light and dark app themes arrives as a settings change named
// "ImmersiveColorSet"; the desktop's colourisation message covers accent changes.
bool announcesThemeChange(const MSG& msg) {
  if (msg.message == WM_DWMCOLORIZATIONCOLORCHANGED) return true;
  if (msg.message != WM_SETTINGCHANGE || msg.lParam == 0) return false;
  return lstrcmpiW(reinterpret_cast<const wchar_t*>(msg.lParam), L"ImmersiveColorSet") == 0;
}

// Re-applies the title-bar theme when the desktop reports a theme change, so a switch between
// light and dark app themes shows without a restart.
class ColorizationFilter : public QAbstractNativeEventFilter {
 public:
  explicit ColorizationFilter(QWindow& window) : window_(&window) {}
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "windows_generic_MSG" || !window_) return false;
    const MSG* msg = static_cast<const MSG*>(message);
    const auto handle = reinterpret_cast<HWND>(window_->winId());
    if (msg->hwnd == handle && announcesThemeChange(*msg)) win32::applyTitleBarTheme(handle);
    return false;
  }

 private:
  QPointer<QWindow> window_;
};

}  // namespace

void setProgramIdentity() {
  // Before any window shows: the taskbar takes a window's identity when the window appears.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  win32::setAppUserModelId(reinterpret_cast<const wchar_t*>(kNotificationAppUserModelId.utf16()));
}

void attachParentConsole() { win32::attachConsole(); }

void followSystemTitleBarTheme(QWindow& window) {
  win32::applyTitleBarTheme(reinterpret_cast<HWND>(window.winId()));
  // Lives as long as the application; the window pointer inside is guarded.
  static ColorizationFilter* filter = nullptr;
  if (!filter) {
    filter = new ColorizationFilter(window);
    QCoreApplication::instance()->installNativeEventFilter(filter);
  }
}

std::optional<qint64> millisecondsSinceProcessStart() {
  const std::optional<long long> elapsed = win32::millisecondsSinceProcessStart();
  if (!elapsed) return std::nullopt;
  return static_cast<qint64>(*elapsed);
}

}  // namespace nimbo::runner
