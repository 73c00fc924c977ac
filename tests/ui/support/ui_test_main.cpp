// Shared main of the UI test programs: a widget application (the tray needs one) with the
// Material style set before any engine loads, the packaged fonts, then GoogleTest.
#include <gtest/gtest.h>

#include <QApplication>
#include <QQuickStyle>

#include "ui/ui_fonts.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("NimboTests"));
  QCoreApplication::setApplicationName(QStringLiteral("nimbo-ui-tests"));
  QQuickStyle::setStyle(QStringLiteral("Material"));
  nimbo::installUiFonts();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
