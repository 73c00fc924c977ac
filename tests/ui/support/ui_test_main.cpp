// Shared main of the UI test programs: a widget application (the tray needs one) with the
// Material style set before any engine loads, the packaged fonts, then GoogleTest. A warning of
// the screens (the QML engine, a binding, a layout polished again and again) fails the test that
// caused it, so that the next one is caught where it starts.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>

#include "ui/ui_fonts.h"

namespace {

QtMessageHandler previousHandler = nullptr;

bool isScreenWarning(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type == QtDebugMsg || type == QtInfoMsg) return false;
  const QLatin1String category(context.category ? context.category : "");
  return category == QLatin1String("qml") || category == QLatin1String("js") ||
         category.startsWith(QLatin1String("qt.qml")) ||
         category.startsWith(QLatin1String("qt.quick")) || message.contains(u".qml:") ||
         message.contains(u"Polish loop") || message.contains(u"Binding loop");
}

void failOnScreenWarnings(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
  if (previousHandler) previousHandler(type, context, message);
  if (isScreenWarning(type, context, message)) {
    ADD_FAILURE() << "the screens warned: " << message.toStdString();
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("NimboTests"));
  QCoreApplication::setApplicationName(QStringLiteral("nimbo-ui-tests"));
  QQuickStyle::setStyle(QStringLiteral("Material"));
  nimbo::installUiFonts();
  previousHandler = qInstallMessageHandler(failOnScreenWarnings);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
