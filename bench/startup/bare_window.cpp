// The reference for the client's start-up: a bare Qt Quick Controls window in the Material
// style, built with the same Qt and flags. With --quit-after-first-frame it prints the
// milliseconds from process start to its first drawn frame and exits.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

#include "startup_clock.h"

int main(int argc, char** argv) {
  QElapsedTimer sinceMain;
  sinceMain.start();
  const qint64 beforeMain = nimbo::bench::millisecondsSinceProcessStart();
  QGuiApplication app(argc, argv);
  QQuickStyle::setStyle(QStringLiteral("Material"));
  QQmlApplicationEngine engine;
  engine.loadData(R"(
    import QtQuick
    import QtQuick.Controls
    ApplicationWindow {
      title: "bare"
      width: 1280
      height: 720
      Label { anchors.centerIn: parent; text: "Bare window" }
    })");
  auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
  if (!window) return 1;
  nimbo::bench::endRunAtFirstFrame(*window, beforeMain, sinceMain);
  window->show();
  return QGuiApplication::exec();
}
