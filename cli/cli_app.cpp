/*
 * Takes a command line from its raw words to an exit code. runProgram() parses and stops at a
 * usage error before any CommandContext exists; runCommand() builds the context, lets dispatch()
 * pick the command's coroutine, and turns an exception that escapes it into a printed reason and a
 * failure code.
 */
#include "cli/cli_app.h"

#include <QLoggingCategory>

#include "cli/command_context.h"
#include "cli/commands.h"
#include "controller/error_messages.h"
#include "program_run/process_errors.h"
#include "secrets/token_protector.h"
#include "session/session_store.h"

Q_LOGGING_CATEGORY(lcCli, "nimbo.cli")

namespace nimbo::cli {
namespace {

// Names are tried in order of priority. A variable holding only blanks counts as unset, and the
// text returned is trimmed.
QString firstSet(const QProcessEnvironment& environment, std::initializer_list<const char*> names) {
  for (const char* name : names) {
    QString text = environment.value(QString::fromLatin1(name)).trimmed();
    if (!text.isEmpty()) return text;
  }
  return {};
}

// The text of a failure the controller let through. Local failures (the preferences file, the
// token key, a file of the core) are not about the service, so they keep their own wording.
QString failureText(const std::exception_ptr& failure, AppLocale locale) {
  // Rethrowing lets the catch clauses sort the failure by type. The pointer must not be null,
  // which holds because runCommand() gets here only after catching something.
  try {
    std::rethrow_exception(failure);
  } catch (const PreferencesError& error) {
    return QString::fromUtf8(error.what());
  } catch (const TokenProtectionError& error) {
    return QString::fromUtf8(error.what());
  } catch (const FileError& error) {
    return QString::fromUtf8(error.what());
  } catch (...) {
    return noticeText(errorNotice(failure), locale);
  }
}

QCoro::Task<int> dispatch(CommandContext& context) {
  switch (context.invocation().command) {
    case Command::login:
      return runLogin(context);
    case Command::register_:
      return runRegister(context);
    case Command::logout:
      return runLogout(context);
    case Command::status:
      return runStatus(context);
    case Command::refresh:
      return runRefresh(context);
    case Command::nodes:
      return runNodes(context);
    case Command::config:
      return runConfig(context);
    case Command::connect:
      return runConnect(context);
    case Command::rules:
      return runRules(context);
    case Command::notifications:
      return runNotifications(context);
    case Command::devices:
      return runDevices(context);
    case Command::locale:
      return runLocale(context);
    case Command::diagnose:
      return runDiagnose(context);
    case Command::help:
      break;
  }
  context.console().print(usageText());
  // The lambda captures nothing, so its coroutine does not depend on the closure object, which is
  // gone once this statement ends.
  return []() -> QCoro::Task<int> { co_return kExitSuccess; }();
}

}  // namespace

CliPaths resolvePaths(const Invocation& invocation, const QProcessEnvironment& environment) {
  CliPaths paths;
  paths.preferencesPath = invocation.preferencesPath.value_or(
      firstSet(environment, {"NIMBO_PREFERENCES", "NIMBO_PREFERENCES_PATH"}));
  if (paths.preferencesPath.isEmpty())
    paths.preferencesPath = SessionStore::defaultPreferencesPath();
  // An empty "--core=" still counts as given: it overrides both variables and leaves the path
  // empty.
  paths.corePath =
      invocation.corePath.value_or(firstSet(environment, {"SING_BOX_PATH", "NIMBO_CORE_PATH"}));
  return paths;
}

QCoro::Task<int> runCommand(Invocation invocation, Console& console) {
  CommandContext context(std::move(invocation), console);
  // A handler cannot contain co_await, so the exception is kept here and finish() is awaited after
  // the handler has ended.
  std::exception_ptr failure;
  try {
    co_return co_await dispatch(context);
  } catch (...) {
    // What the controller lets through (the preferences file cannot be written, say).
    failure = std::current_exception();
  }
  try {
    co_await context.finish();
  } catch (const std::exception& error) {
    // Only logged, so that the first failure stays the reason the user sees.
    qCWarning(lcCli) << "shutting down after a failure failed:" << error.what();
  }
  co_return context.fail(failureText(failure, context.locale()));
}

QCoro::Task<int> runProgram(QStringList arguments, Console& console) {
  Invocation invocation;
  try {
    invocation = parseArguments(arguments);
  } catch (const UsageError& error) {
    console.printError(error.message());
    console.printError(usageText());
    co_return kExitUsage;
  }
  co_return co_await runCommand(std::move(invocation), console);
}

}  // namespace nimbo::cli
