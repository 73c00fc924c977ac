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
  *connection = QObject::connect(
      &window, &QQuickWindow::frameSwapped, &window,
      [connection, onFirstFrame = std::move(onFirstFrame)] {
        QObject::disconnect(*connection);
        onFirstFrame();
      },
      Qt::QueuedConnection);
}

}  // namespace nimbo::runner
