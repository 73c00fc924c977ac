// Shared main of the test programs: a Qt application object for the event loop that the
// coroutines and the network stack need, then GoogleTest.
#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QCoreApplication::setOrganizationName(QStringLiteral("NimboTests"));
  QCoreApplication::setApplicationName(QStringLiteral("nimbo-tests"));
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
