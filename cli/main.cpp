// nimbo: the headless front end of the client, for servers and scripts.
#include <QCoreApplication>
#include <QCoroTask>
#include <QLoggingCategory>

#include "cli/cli_app.h"
#include "cli/console_setup.h"
#include "network/trusted_roots.h"

namespace {

QCoro::Task<> runAndQuit(QStringList arguments, nimbo::cli::Console& console) {
  const int code = co_await nimbo::cli::runProgram(std::move(arguments), console);
  QCoreApplication::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  nimbo::cli::prepareConsole();
  // Standard error is for the user: the libraries' diagnostic log stays out of it unless
  // QT_LOGGING_RULES asks for it.
  QLoggingCategory::setFilterRules(
      QStringLiteral("nimbo.*.debug=false\nnimbo.*.info=false\nnimbo.*.warning=false"));
  QCoreApplication app(argc, argv);
  // The same organisation and name as the desktop client, so both find the same files.
  QCoreApplication::setOrganizationName(QStringLiteral("Nimbo"));
  QCoreApplication::setApplicationName(QStringLiteral("NimboClient"));
  nimbo::installTrustedRoots();

  nimbo::cli::Console console;
  // Started once the event loop runs; it ends the loop with the command's exit code.
  QMetaObject::invokeMethod(
      &app, [&console] { runAndQuit(QCoreApplication::arguments().mid(1), console); },
      Qt::QueuedConnection);
  return QCoreApplication::exec();
}
