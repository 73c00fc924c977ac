// The controller's questions, answered without a dialog: confirmations from the --yes flag
// (refused without it), the expired-login dialog as an error that sends the user to
// `nimbo login`, and the billing prompt as a notice (a headless front end opens no browser).
#pragma once

#include <functional>

#include "controller/user_prompts.h"

namespace nimbo::cli {

class TerminalPrompts : public UserPrompts {
 public:
  explicit TerminalPrompts(bool assumeYes) : assumeYes_(assumeYes) {}

  QCoro::Task<std::optional<bool>> ask(Prompt prompt) override;

  // The service reported the login as expired since the last clearExpiry().
  bool sessionExpired() const { return sessionExpired_; }
  void clearExpiry() { sessionExpired_ = false; }
  // A confirmation was turned down for want of --yes.
  bool refusedConfirmation() const { return refused_; }

  // Called as the questions come, for the notices the command prints.
  std::function<void()> onSessionExpired;
  std::function<void(const Prompt&)> onBillingNotice;

 private:
  bool assumeYes_;
  bool sessionExpired_ = false;
  bool refused_ = false;
};

// A front end without a browser: every link is refused, so the controller shows the address.
class HeadlessUrlLauncher : public UrlLauncher {
 public:
  bool open(const QUrl&) override { return false; }
};

}  // namespace nimbo::cli
