// The command line of `nimbo`: one command, its options and the options every command takes.
// Parsing only checks the shape of what was typed (known command, known options, values from the
// allowed sets); whether a node, rule or device exists is decided once the session is loaded.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

#include "vocabulary/enums.h"

namespace nimbo::cli {

// What was typed cannot be run; the message names the problem. Exit code 2.
class UsageError : public std::runtime_error {
 public:
  explicit UsageError(const QString& message);
  const QString& message() const { return message_; }

 private:
  QString message_;
};

enum class Command {
  help,
  login,
  register_,
  logout,
  status,
  refresh,
  nodes,
  config,
  connect,
  rules,
  notifications,
  devices,
  locale,
  diagnose,
};

enum class RulesAction { list, add, remove, enable, disable };

struct Invocation {
  Command command = Command::help;

  // Every command.
  bool json = false;
  // Answers every confirmation with yes; without it confirmations are refused.
  bool yes = false;
  std::optional<QString> preferencesPath;
  std::optional<QString> corePath;

  // login, register.
  std::optional<QString> baseUrl;
  QString email;
  // The password is never an argument (every user can read a process's arguments): it comes
  // from standard input with --password-stdin, otherwise from a prompt on the terminal.
  bool passwordFromStdin = false;
  std::optional<QString> referralCode;

  // nodes.
  bool measure = true;

  // config, connect.
  std::optional<QString> node;
  bool smart = false;
  std::optional<RoutingMode> routing;
  std::optional<ConnectionMode> mode;

  // rules.
  RulesAction rulesAction = RulesAction::list;
  std::optional<CustomRuleType> ruleType;
  QString ruleValue;
  std::optional<CustomRuleAction> ruleAction;
  bool ruleDisabled = false;
  QString ruleId;

  // notifications, devices.
  std::optional<QString> readId;
  std::optional<QString> revokeId;

  // locale.
  AppLocale locale = AppLocale::zh;
};

// arguments without the program name. Throws UsageError.
Invocation parseArguments(const QStringList& arguments);

// The full usage text, one command a line.
QString usageText();
// The usage of one command.
QString usageText(Command command);

}  // namespace nimbo::cli
