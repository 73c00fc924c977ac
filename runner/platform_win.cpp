#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QPointer>
#include <QWindow>

#include "platform.h"
#include "win32_pieces.h"

namespace nimbo::runner {
namespace {

// Re-applies the title-bar theme when the desktop reports a colourisation change, so a switch
// between light and dark app themes shows without a restart.
class ColorizationFilter : public QAbstractNativeEventFilter {
 public:
  explicit ColorizationFilter(QWindow& window) : window_(&window) {}
  bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override {
    if (eventType != "windows_generic_MSG" || !window_) return false;
    const MSG* msg = static_cast<const MSG*>(message);
    const auto handle = reinterpret_cast<HWND>(window_->winId());
    if (msg->hwnd == handle && msg->message == WM_DWMCOLORIZATIONCOLORCHANGED) {
      win32::applyTitleBarTheme(handle);
    }
    return false;
  }

 private:
  QPointer<QWindow> window_;
};

}  // namespace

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
