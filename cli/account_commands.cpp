// Signing in, registering and out, the account overview, the language, notifications and
// devices.
#include <algorithm>
#include <iostream>
#include <string>

#include "cli/commands.h"
#include "cli/hidden_input.h"
#include "cli/json_views.h"
#include "cli/text_views.h"
#include "service_api/base_url.h"
#include "text/app_text.h"
#include "text/auth_form.h"

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;

// One line of standard input, without its line break; none at the end of input.
std::optional<QString> readInputLine() {
  std::string line;
  // Fails only when nothing at all could be read: an empty line gives an empty string, and a last
  // line without a line break still counts as a line.
  if (!std::getline(std::cin, line)) return std::nullopt;
  // getline drops only the '\n', so input with CRLF line ends would leave a '\r' as part of the
  // password: "abc\r\n" must become "abc".
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return QString::fromStdString(line);
}

// Filled by readSecrets. The confirmation is set for a sign-in too, where it simply equals the
// password.
struct Secrets {
  QString password;
  // Register only: what the user typed a second time.
  QString confirmation;
};

// The password (and for register its confirmation): with --password-stdin the first line of
// standard input and, for register, the second line when there is one (else the password
// again); otherwise typed at a prompt that does not echo. None, after printing why, when there
// is no password to be had.
std::optional<Secrets> readSecrets(CommandContext& context, const AppText& text,
                                   bool withConfirmation) {
  Secrets secrets;
  if (context.invocation().passwordFromStdin) {
    const std::optional<QString> line = readInputLine();
    // An empty first line is refused just like missing input, so the password handed back is never
    // empty.
    if (!line || line->isEmpty()) {
      context.usage(u"--password-stdin: no password on standard input"_s);
      return std::nullopt;
    }
    secrets.password = *line;
    // The second line is read only for register. If input ends after the first line, the password
    // confirms itself; a second line that is there but empty is kept as an empty confirmation, for
    // formError to judge.
    secrets.confirmation = withConfirmation ? readInputLine().value_or(*line) : *line;
    return secrets;
  }
  // Comes after the --password-stdin branch, so piped input is taken as a password only when the
  // option asks for it, and the prompt below appears only on a terminal.
  if (!standardInputIsTerminal()) {
    context.usage(
        u"standard input is not a terminal: give the password on it with --password-stdin"_s);
    return std::nullopt;
  }
  const std::optional<QString> typed = readHiddenLine(text.password() + u": "_s);
  if (!typed || typed->isEmpty()) {
    context.usage(u"no password typed"_s);
    return std::nullopt;
  }
  secrets.password = *typed;
  secrets.confirmation = *typed;
  if (withConfirmation) {
    const std::optional<QString> again = readHiddenLine(text.confirmPassword() + u": "_s);
    // Only a failed read stops here. An empty second entry goes on as the confirmation, unlike the
    // first entry, which must not be empty.
    if (!again) {
      context.usage(u"no password typed"_s);
      return std::nullopt;
    }
    secrets.confirmation = *again;
  }
  return secrets;
}

// The checks of the desktop client's sign-in form; the first message in field order.
std::optional<QString> formError(const AppText& text, const QString& email, const QString& password,
                                 const std::optional<QString>& confirmation) {
  // Each check gives an empty string when its field passes. The order of this list is the order of
  // precedence: with both a bad email and a bad password, the email's message is returned.
  QStringList messages{emailError(email, text), passwordError(password, text)};
  // Sign-in passes no confirmation, which leaves this check out altogether.
  if (confirmation) messages << confirmationError(*confirmation, password, text);
  for (const QString& message : messages) {
    if (!message.isEmpty()) return message;
  }
  return std::nullopt;
}

void printStatus(CommandContext& context) {
  const ClientState& state = context.state();
  if (context.invocation().json) {
    // Signed out, there is no session to hand over; a default one takes its place, so the JSON
    // form is printed in that case as well.
    context.console().printJson(
        statusJson(state.session.value_or(AppSession()), state.account, state.connection));
    return;
  }
  for (const QString& line : statusLines(state)) context.console().print(line);
}

// The account load of a signed-in session, shared by status and refresh. Prints the status and
// gives the exit code.
QCoro::Task<int> loadAndShow(CommandContext& context, bool requireSignIn) {
  // Set before the load, so that a billing prompt raised while loading already finds its handler.
  // The handler keeps a reference to the context, not a copy.
  context.prompts().onBillingNotice = [&context](const Prompt& prompt) {
    context.printBillingNotice(prompt);
  };
  co_await context.load();
  // Only refresh insists on a session. For status, being signed out is a valid answer that is
  // printed and ends with success.
  if (requireSignIn && !context.signedIn()) {
    co_await context.finish();
    co_return context.failNotSignedIn();
  }
  // Kept in a local before finish() runs, then turned into the exit code at the end. A failed load
  // still prints the status first, so the user sees what state there is along with the error.
  const std::optional<QString> failure = context.signedIn() ? context.loadFailure() : std::nullopt;
  printStatus(context);
  if (const auto notice = context.deviceNotice()) context.notice(*notice);
  co_await context.finish();
  co_return failure ? context.fail(*failure) : kExitSuccess;
}

}  // namespace

// Reads and checks the input first and touches the account only afterwards: a missing password or
// a malformed email returns before load(), which is why those early returns need no finish(). From
// load() on, every way out awaits finish() before it returns.
QCoro::Task<int> runLogin(CommandContext& context) {
  const Invocation& invocation = context.invocation();
  const AppSession stored = co_await context.storedSession();
  // Nothing is loaded yet, so the prompt and the form's messages take their language from the
  // stored session.
  const std::optional<Secrets> secrets = readSecrets(context, AppText(stored.locale()), false);
  if (!secrets) co_return kExitUsage;
  const QString& secret = secrets->password;
  if (const auto error = formError(AppText(stored.locale()), invocation.email, secret, {})) {
    co_return context.usage(*error);
  }

  co_await context.load();
  // Whatever the earlier session ran into no longer matters.
  context.prompts().clearExpiry();
  context.prompts().onBillingNotice = [&context](const Prompt& prompt) {
    context.printBillingNotice(prompt);
  };
  // An address given on the command line wins over the stored one; whichever is used is
  // normalized.
  const QString base = normalizeBaseUrl(invocation.baseUrl.value_or(stored.baseUrl()));
  context.setAccountOutcome(
      co_await context.controller().login(base, invocation.email.trimmed(), secret));
  co_await context.settle();
  // Two ways to fail: a failure the context reports, whose words are preferred, or no reported
  // failure but still no session, which gets the general sign-in message.
  std::optional<QString> failure = context.loadFailure();
  if (!failure && !context.signedIn()) failure = context.text().signInFailed();
  if (failure) {
    co_await context.finish();
    co_return context.fail(*failure);
  }
  if (invocation.json) {
    printStatus(context);
  } else {
    // The address in the session is shown if it has one, otherwise the one that was typed.
    const QString email = context.session().userEmail().value_or(invocation.email);
    context.console().print(context.text().signedInAs(email));
  }
  if (const auto notice = context.deviceNotice()) context.notice(*notice);
  co_await context.finish();
  co_return kExitSuccess;
}

// Follows the order of runLogin: input is read and checked before load(), so a usage error leaves
// without finish(). Success is judged by the controller's outcome alone, not by whether a session
// exists afterwards.
QCoro::Task<int> runRegister(CommandContext& context) {
  const Invocation& invocation = context.invocation();
  const AppSession stored = co_await context.storedSession();
  const std::optional<Secrets> secrets = readSecrets(context, AppText(stored.locale()), true);
  if (!secrets) co_return kExitUsage;
  const QString& secret = secrets->password;
  const QString& confirmation = secrets->confirmation;
  if (const auto error =
          formError(AppText(stored.locale()), invocation.email, secret, confirmation)) {
    co_return context.usage(*error);
  }

  co_await context.load();
  const QString base = normalizeBaseUrl(invocation.baseUrl.value_or(stored.baseUrl()));
  std::optional<QString> referral;
  // Without the option the referral stays absent; a code of blanks only is trimmed to an empty
  // string, which is still passed on as given.
  if (invocation.referralCode) referral = invocation.referralCode->trimmed();
  const QString email = invocation.email.trimmed();
  const RegisterOutcome outcome =
      co_await context.controller().registerAccount(base, email, secret, confirmation, referral);
  co_await context.settle();
  // Taken once, before finish(), and used on both paths: as the reason when registering failed and
  // as the confirmation when it worked.
  const QString message = context.noticeWords().value_or(QString());
  co_await context.finish();
  // Any outcome other than created is a failure; the general message stands in when there was no
  // notice to quote.
  if (outcome != RegisterOutcome::created) {
    co_return context.fail(message.isEmpty() ? context.text().registerFailed() : message);
  }
  if (invocation.json) {
    context.console().printJson(Json{
        {"created", true}, {"email", email.toStdString()}, {"message", message.toStdString()}});
  } else {
    context.console().print(message);
  }
  co_return kExitSuccess;
}

// Does not ask whether anyone is signed in: logout is called either way, and the same result is
// printed.
QCoro::Task<int> runLogout(CommandContext& context) {
  co_await context.load();
  co_await context.controller().logout();
  co_await context.finish();
  if (context.invocation().json) {
    context.console().printJson(Json{{"signedIn", false}});
  } else {
    context.console().print(context.text().signedOut());
  }
  co_return kExitSuccess;
}

QCoro::Task<int> runStatus(CommandContext& context) { return loadAndShow(context, false); }

QCoro::Task<int> runRefresh(CommandContext& context) { return loadAndShow(context, true); }

QCoro::Task<int> runLocale(CommandContext& context) {
  const AppLocale locale = context.invocation().locale;
  co_await context.load();
  co_await context.controller().selectLocale(locale);
  co_await context.finish();
  if (context.invocation().json) {
    context.console().printJson(Json{{"locale", value(locale).toStdString()}});
  } else {
    // Worded in the language just chosen, built from the locale itself and not from the context's
    // text.
    context.console().print(AppText(locale).language() + u": "_s + label(locale));
  }
  co_return kExitSuccess;
}

QCoro::Task<int> runNotifications(CommandContext& context) {
  co_await context.load();
  if (!context.signedIn()) {
    co_await context.finish();
    co_return context.failNotSignedIn();
  }
  if (const auto failure = context.loadFailure()) {
    co_await context.finish();
    co_return context.fail(*failure);
  }
  if (const std::optional<QString>& id = context.invocation().readId) {
    const QList<AppNotification>& items = context.state().notifications;
    // Looked up in the list just loaded, so an unknown id fails here without a request to mark it.
    const bool known = std::any_of(items.begin(), items.end(),
                                   [&](const AppNotification& item) { return item.id == *id; });
    if (!known) {
      co_await context.finish();
      co_return context.fail(context.text().noSuchNotification(*id));
    }
    const ActionOutcome outcome = co_await context.controller().markNotificationRead(*id);
    co_await context.settle();
    // An expired session counts as a failure even if the outcome says done.
    if (context.prompts().sessionExpired() || outcome != ActionOutcome::done) {
      const QString failure = context.actionFailure();
      co_await context.finish();
      co_return context.fail(failure);
    }
  }
  // Read after the marking above, so the list and the unread count come from the state as it is
  // then.
  const ClientState& state = context.state();
  if (context.invocation().json) {
    Json items = Json::array();
    for (const AppNotification& item : state.notifications) items.push_back(notificationJson(item));
    context.console().printJson(
        Json{{"unreadCount", state.unreadCount}, {"notifications", std::move(items)}});
  } else {
    for (const QString& line :
         notificationLines(state.notifications, state.unreadCount, context.locale())) {
      context.console().print(line);
    }
  }
  co_await context.finish();
  co_return kExitSuccess;
}

QCoro::Task<int> runDevices(CommandContext& context) {
  co_await context.load();
  if (!context.signedIn()) {
    co_await context.finish();
    co_return context.failNotSignedIn();
  }
  if (const auto failure = context.loadFailure()) {
    co_await context.finish();
    co_return context.fail(*failure);
  }
  if (const std::optional<QString>& id = context.invocation().revokeId) {
    const std::optional<AccountSnapshot>& account = context.state().account;
    // A copy on purpose: the iterator found below points into it and is used across a co_await,
    // during which the account in the state may be replaced.
    const QList<UserDevice> devices = account ? account->devices : QList<UserDevice>();
    const auto device = std::find_if(devices.begin(), devices.end(), [&](const UserDevice& d) {
      // Either identifier will do, the entry's own id or its deviceId; the first device that
      // matches is taken.
      return d.id == *id || d.deviceId == *id;
    });
    if (device == devices.end()) {
      co_await context.finish();
      co_return context.fail(context.text().noSuchDevice(*id));
    }
    const RevokeOutcome outcome = co_await context.controller().revokeDevice(*device);
    co_await context.settle();
    const std::optional<QString> message = context.noticeWords();
    // Handled before the general failure check, because a declined confirmation has its own
    // message.
    if (outcome == RevokeOutcome::declined) {
      co_await context.finish();
      co_return context.fail(context.text().revokeNeedsYes());
    }
    // Revoking another device and revoking this one both count as success, unless the session
    // expired on the way; the remaining outcomes fail.
    if (context.prompts().sessionExpired() ||
        (outcome != RevokeOutcome::revokedOther && outcome != RevokeOutcome::revokedCurrent)) {
      const QString failure = context.actionFailure();
      co_await context.finish();
      co_return context.fail(failure);
    }
    // Left out with JSON, so that the output stays a single document.
    if (!context.invocation().json && message) context.console().print(*message);
  }
  const ClientState& state = context.state();
  // Fetched anew, since the list copied above dates from before the revocation. Without an account
  // the list is empty and is still printed.
  const QList<UserDevice> devices = state.account ? state.account->devices : QList<UserDevice>();
  if (context.invocation().json) {
    Json list = Json::array();
    for (const UserDevice& device : devices) {
      Json entry = deviceJson(device);
      // Added here because it depends on the session as well as on the device.
      entry["current"] = isCurrentDevice(device, context.session());
      list.push_back(std::move(entry));
    }
    context.console().printJson(list);
  } else {
    const AppText text(context.locale());
    context.console().print(text.boundDevices() + u": "_s +
                            text.devicesCount(static_cast<int>(devices.size())));
    for (const QString& line : deviceLines(devices, context.session())) {
      context.console().print(line);
    }
  }
  co_await context.finish();
  co_return kExitSuccess;
}

}  // namespace nimbo::cli
