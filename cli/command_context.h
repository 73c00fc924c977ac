// What every command runs with: the parsed invocation, the console, and a ClientController
// wired for a terminal (answers from flags, no browser, notifications printed by the command).
#pragma once

#include <QCoroTask>
#include <memory>
#include <optional>

#include "cli/arguments.h"
#include "cli/cli_app.h"
#include "cli/console.h"
#include "cli/terminal_notifier.h"
#include "cli/terminal_prompts.h"
#include "cli/tunnel_wiring.h"
#include "controller/client_controller.h"
#include "core/sing_box_factory.h"
#include "session/session_store.h"
#include "text/app_text.h"

namespace nimbo::cli {

class CommandContext {
 public:
  CommandContext(Invocation invocation, Console& console);
  ~CommandContext();
  CommandContext(const CommandContext&) = delete;
  CommandContext& operator=(const CommandContext&) = delete;

  const Invocation& invocation() const { return invocation_; }
  Console& console() { return console_; }
  const CliPaths& paths() const { return paths_; }
  ClientController& controller() { return *controller_; }
  const ClientState& state() const { return controller_->state(); }
  // The loaded session, for commands past their sign-in check. Throws when none is loaded.
  const AppSession& session() const;
  TerminalPrompts& prompts() { return prompts_; }
  TerminalNotifier& notifier() { return *notifier_; }
  // How the core controllers of this run are made (the same options the controller uses).
  const SingBoxControllerOptions& coreOptions() const { return coreOptions_; }

  // The stored session, read without the controller and without the service.
  QCoro::Task<AppSession> storedSession();
  // Restores the stored session and, when it is signed in, runs the full account load; waits
  // for the work that load leaves running in the background. The outcome is also kept.
  QCoro::Task<AccountOutcome> load();
  // Keeps the outcome of a later account load (a sign-in) for loadFailure() and deviceNotice().
  void setAccountOutcome(AccountOutcome outcome) { accountOutcome_ = outcome; }
  // Waits until the controller's background work (a reload, a prompt) has finished; it is
  // bounded by the service's and the core's own time limits.
  QCoro::Task<> settle();
  // Stops the polls and the core, and puts the system proxy back. Throws, once, why the session
  // could not be stored, when it could not.
  QCoro::Task<> finish();

  AppLocale locale() const;
  // The texts in the session's language.
  AppText text() const { return AppText(locale()); }
  bool signedIn() const;
  // The controller's notice in the session's language; none when it shows none.
  std::optional<QString> noticeWords() const;
  // Why the last account load did not complete: an expired login, or the controller's notice.
  // The device-limit notice is no failure: the account loaded, only this device is not bound.
  std::optional<QString> loadFailure() const;
  // Why an action on the loaded account failed: an expired login, or the controller's notice.
  QString actionFailure() const;
  // The device-limit notice when the last account load ended with it.
  std::optional<QString> deviceNotice() const;

  // Prints text on standard error, in the session's language where the client wrote it, and
  // gives kExitFailure.
  int fail(const QString& text);
  int failNotSignedIn();
  // Prints message and the command's usage on standard error and gives kExitUsage.
  int usage(const QString& message);
  QString expiredText() const;
  // Prints a notice (a warning that does not make the command fail) on standard error, in the
  // session's language where the client wrote it.
  void notice(const QString& text);
  // Prints the billing prompt of the controller as a notice, with the plan centre's address.
  void printBillingNotice(const Prompt& prompt);

 private:
  Invocation invocation_;
  Console& console_;
  CliPaths paths_;
  TerminalPrompts prompts_;
  HeadlessUrlLauncher urlLauncher_;
  std::shared_ptr<TerminalNotifier> notifier_;
  TunnelWiring tunnel_;
  SingBoxControllerOptions coreOptions_;
  std::shared_ptr<SessionStore> store_;
  std::unique_ptr<ClientController> controller_;
  AccountOutcome accountOutcome_ = AccountOutcome::notSignedIn;
  bool storeFailureReported_ = false;
};

}  // namespace nimbo::cli
