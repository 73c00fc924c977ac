#include "cli/terminal_prompts.h"

namespace nimbo::cli {

QCoro::Task<std::optional<bool>> TerminalPrompts::ask(Prompt prompt) {
  switch (prompt.kind) {
    case Prompt::Kind::sessionExpired:
      // "Later": the stored session stays as it is until the user signs in again.
      sessionExpired_ = true;
      if (onSessionExpired) onSessionExpired();
      co_return false;
    case Prompt::Kind::billing:
      if (onBillingNotice) onBillingNotice(prompt);
      co_return false;
    case Prompt::Kind::revokeDevice:
      if (assumeYes_) co_return true;
      refused_ = true;
      co_return false;
  }
  co_return std::nullopt;
}

}  // namespace nimbo::cli
