#include "main_window.h"

#include <QUrl>
#include <memory>

namespace nimbo::runner {

QQuickWindow* loadMainWindow(QQmlApplicationEngine& engine) {
  // Qt 6.4 does not search the module's resource prefix by itself.
  engine.addImportPath(QStringLiteral("qrc:/qt/qml"));
  engine.load(QUrl(QString::fromLatin1(kMainQml)));
  const QList<QObject*> roots = engine.rootObjects();
  return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow*>(roots.front());
}

void placeMainWindow(QQuickWindow& window) {
  window.resize(1280, 720);
  window.setFramePosition(QPoint(10, 10));
}

void whenFirstFrameDrawn(QQuickWindow& window, std::function<void()> onFirstFrame) {
  auto connection = std::make_shared<QMetaObject::Connection>();
  // Queued: a second frame can be swapped before the first call is delivered, and the
  // disconnect does not withdraw a call already queued.
  *connection = QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [connection, called = false, onFirstFrame = std::move(onFirstFrame)]() mutable {
        QObject::disconnect(*connection);
        if (called) return;
        called = true;
        onFirstFrame();
      },
      Qt::QueuedConnection);
}

}  // namespace nimbo::runner
