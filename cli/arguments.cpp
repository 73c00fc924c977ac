/*
 * Turns the words typed after the program name into an Invocation and builds the usage texts.
 * Parsing has two passes: split() sorts the words into command, positionals and options without
 * asking whether they fit together, so options may stand before or after the command word.
 * parseArguments() then checks them against the command and fills the fields that command uses.
 * The first problem met throws UsageError, so a caller gets no partly filled Invocation.
 */
#include "cli/arguments.h"

#include <QHash>
#include <QList>

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;

struct CommandName {
  QStringView name;
  Command command;
};

// Read in both directions: commandNamed() goes from the typed word to the enumerator,
// commandName() goes back for error messages. The word is kept apart from the enumerator because
// the two can differ: register is a C++ keyword, so its enumerator is register_.
constexpr CommandName kCommands[] = {
    {u"help", Command::help},
    {u"login", Command::login},
    {u"register", Command::register_},
    {u"logout", Command::logout},
    {u"status", Command::status},
    {u"refresh", Command::refresh},
    {u"nodes", Command::nodes},
    {u"config", Command::config},
    {u"connect", Command::connect},
    {u"rules", Command::rules},
    {u"notifications", Command::notifications},
    {u"devices", Command::devices},
    {u"locale", Command::locale},
    {u"diagnose", Command::diagnose},
};

QString commandName(Command command) {
  for (const CommandName& entry : kCommands) {
    if (entry.command == command) return entry.name.toString();
  }
  return {};
}

// An option: whether it takes a value, and which commands accept it (none: every command).
struct KnownOption {
  bool takesValue = false;
  QList<Command> commands;
};

// Callers compare iterators from two separate calls, which is valid only because each call returns
// the same static object. A row such as {false, {}} is a flag open to every command; {true,
// {Command::rules}} takes a value and fits rules alone.
const QHash<QString, KnownOption>& knownOptions() {
  static const QHash<QString, KnownOption> options{
      {u"json"_s, {false, {}}},
      {u"yes"_s, {false, {}}},
      {u"prefs"_s, {true, {}}},
      {u"core"_s, {true, {}}},
      {u"base-url"_s, {true, {Command::login, Command::register_}}},
      {u"email"_s, {true, {Command::login, Command::register_}}},
      {u"password-stdin"_s, {false, {Command::login, Command::register_}}},
      {u"referral"_s, {true, {Command::register_}}},
      {u"no-measure"_s, {false, {Command::nodes}}},
      {u"node"_s, {true, {Command::config, Command::connect}}},
      {u"smart"_s, {false, {Command::connect}}},
      {u"routing"_s, {true, {Command::config, Command::connect}}},
      {u"mode"_s, {true, {Command::config, Command::connect}}},
      {u"type"_s, {true, {Command::rules}}},
      {u"value"_s, {true, {Command::rules}}},
      {u"action"_s, {true, {Command::rules}}},
      {u"disabled"_s, {false, {Command::rules}}},
      {u"read"_s, {true, {Command::notifications}}},
      {u"revoke"_s, {true, {Command::devices}}},
  };
  return options;
}

// The member of E whose stored text is exactly text.
template <typename E>
E parseStoredText(const QString& option, const QString& text) {
  // Gathered during the search so that a miss can list the choices: stored texts a and b appear as
  // a|b in the message.
  QStringList allowed;
  for (const E member : members<E>()) {
    if (value(member) == text) return member;
    allowed.append(value(member));
  }
  throw UsageError(u"--"_s + option + u" must be one of "_s + allowed.join(u'|') + u", not '"_s +
                   text + u"'"_s);
}

// Takes the short form or the text the locale is stored as. Anything else gives nullopt, and the
// caller words the error.
std::optional<AppLocale> parseLocale(const QString& text) {
  if (text == u"zh" || text == value(AppLocale::zh)) return AppLocale::zh;
  if (text == u"en" || text == value(AppLocale::en)) return AppLocale::en;
  return std::nullopt;
}

std::optional<RulesAction> parseRulesAction(const QString& text) {
  static const QHash<QString, RulesAction> actions{{u"list"_s, RulesAction::list},
                                                   {u"add"_s, RulesAction::add},
                                                   {u"remove"_s, RulesAction::remove},
                                                   {u"enable"_s, RulesAction::enable},
                                                   {u"disable"_s, RulesAction::disable}};
  const auto found = actions.constFind(text);
  if (found == actions.constEnd()) return std::nullopt;
  return *found;
}

// The result of the first pass, not yet checked against a command. For "rules remove 7 --yes" it
// holds the command rules, the positionals remove and 7, and the option yes.
struct RawArguments {
  std::optional<Command> command;
  QStringList positionals;
  // Option name -> value (empty for flags), each name at most once.
  QHash<QString, QString> options;
  bool help = false;
};

std::optional<Command> commandNamed(const QString& word) {
  for (const CommandName& entry : kCommands) {
    if (entry.name == word) return entry.command;
  }
  return std::nullopt;
}

// A word that is not an option: the command, then its positional arguments.
void takeWord(RawArguments& raw, const QString& word) {
  // Once the command is known, later words are positionals even if they spell a command: "connect
  // login" passes here and fails later in expectPositionals().
  if (raw.command) {
    raw.positionals.append(word);
    return;
  }
  const std::optional<Command> command = commandNamed(word);
  if (!command) throw UsageError(u"unknown command '"_s + word + u"'"_s);
  raw.command = *command;
}

// The option at arguments[index] ("--name", "--name=value" or "--name value"); returns the index
// of the last argument it used.
qsizetype takeOption(RawArguments& raw, const QStringList& arguments, qsizetype index) {
  // Drops the two dashes. A bare "--" leaves an empty name, which the table lookup below refuses
  // as unknown.
  QString name = arguments.at(index).mid(2);
  std::optional<QString> inlineValue;
  // Cuts at the first equals sign, so a value may contain more of them: "--value=a=b" gives the
  // name value and the value a=b. The value is copied out before truncate() shortens name. An
  // empty value, as in "--node=", still counts as given.
  if (const qsizetype equals = name.indexOf(u'='); equals >= 0) {
    inlineValue = name.mid(equals + 1);
    name.truncate(equals);
  }
  // Refused before anything else is read: the value would be the password itself, and a
  // process's arguments are readable by every user of the machine.
  if (name == u"password" || name == u"confirm") {
    throw UsageError(u"--"_s + name +
                     u" would put the password where other users can read it; give it on "
                     u"standard input with --password-stdin, or type it at the prompt"_s);
  }
  const auto known = knownOptions().constFind(name);
  if (known == knownOptions().constEnd()) throw UsageError(u"unknown option --"_s + name);
  if (raw.options.contains(name)) throw UsageError(u"--"_s + name + u" is given twice"_s);
  if (!known->takesValue) {
    if (inlineValue) throw UsageError(u"--"_s + name + u" takes no value"_s);
    // The stored string means nothing for a flag; readers test its presence with contains().
    raw.options.insert(name, QString());
    return index;
  }
  if (inlineValue) {
    raw.options.insert(name, *inlineValue);
    return index;
  }
  // The next argument becomes the value whatever it looks like: "--node --smart" makes --smart the
  // node tag. Only the end of the line counts as a missing value.
  if (index + 1 >= arguments.size()) throw UsageError(u"--"_s + name + u" needs a value"_s);
  raw.options.insert(name, arguments.at(index + 1));
  return index + 1;
}

// The loop holds no optional of its own: clang-tidy's optional-access analysis of a loop that
// carries optionals through its iterations can run for minutes.
RawArguments split(const QStringList& arguments) {
  RawArguments raw;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments.at(i);
    if (argument == u"-h" || argument == u"--help") {
      raw.help = true;
    } else if (argument.startsWith(u"--")) {
      // takeOption() returns the last index it used and the loop's increment steps past it. For
      // "connect --node a", i goes in as 1, comes back as 2 and becomes 3, so a is not read again
      // as a positional.
      i = takeOption(raw, arguments, i);
    } else {
      takeWord(raw, argument);
    }
  }
  return raw;
}

// Runs after the whole line is split, because an option may precede the command it is meant for.
// QHash keeps no fixed order, so with several misplaced options any one of them may be the one
// named.
void checkOptionsBelong(const RawArguments& raw, Command command) {
  for (auto it = raw.options.constBegin(); it != raw.options.constEnd(); ++it) {
    // value() returns a copy, and binding it to a const reference keeps it alive for the loop
    // body. The key is in the table, since takeOption() stores a name only after finding it there.
    const KnownOption& known = knownOptions().value(it.key());
    if (!known.commands.isEmpty() && !known.commands.contains(command)) {
      throw UsageError(u"--"_s + it.key() + u" is not an option of "_s + commandName(command));
    }
  }
}

// Keeps "not given" (nullopt) apart from "given but empty" (an empty string). parseArguments()
// needs the difference to refuse "--read=" while accepting a line without --read.
std::optional<QString> optionValue(const RawArguments& raw, const QString& name) {
  const auto found = raw.options.constFind(name);
  if (found == raw.options.constEnd()) return std::nullopt;
  return *found;
}

// Checks the upper limit only; a command that needs a positional tests for a missing one itself.
// at(count) is the first word too many: with count 1, "rules list x" has two positionals and the
// message names x.
void expectPositionals(const RawArguments& raw, qsizetype count, Command command) {
  if (raw.positionals.size() > count) {
    throw UsageError(u"unexpected argument '"_s + raw.positionals.at(count) + u"' for "_s +
                     commandName(command));
  }
}

// Shared by login and register. The option table admits --referral for register alone, so for
// login referralCode stays empty without a check here.
void parseCredentials(const RawArguments& raw, Invocation& invocation) {
  const std::optional<QString> email = optionValue(raw, u"email"_s);
  if (!email) throw UsageError(u"--email is required"_s);
  invocation.email = *email;
  invocation.baseUrl = optionValue(raw, u"base-url"_s);
  invocation.passwordFromStdin = raw.options.contains(u"password-stdin"_s);
  invocation.referralCode = optionValue(raw, u"referral"_s);
}

// Shared by config and connect. Only connect may have --smart, so for config smart is false here.
// Routing and mode stay nullopt when not given, which keeps "no choice" distinct from any chosen
// value.
void parseConnectionChoices(const RawArguments& raw, Invocation& invocation) {
  invocation.node = optionValue(raw, u"node"_s);
  invocation.smart = raw.options.contains(u"smart"_s);
  if (invocation.node && invocation.smart) {
    throw UsageError(u"give either --node or --smart, not both"_s);
  }
  // Trimming serves the test only: a tag of nothing but blanks is refused, while one with blanks
  // around it is stored as typed.
  if (invocation.node && invocation.node->trimmed().isEmpty()) {
    throw UsageError(u"--node needs a node tag"_s);
  }
  if (const auto routing = optionValue(raw, u"routing"_s)) {
    invocation.routing = parseStoredText<RoutingMode>(u"routing"_s, *routing);
  }
  if (const auto mode = optionValue(raw, u"mode"_s)) {
    invocation.mode = parseStoredText<ConnectionMode>(u"mode"_s, *mode);
  }
}

void parseRules(const RawArguments& raw, Invocation& invocation) {
  if (raw.positionals.isEmpty()) {
    throw UsageError(u"rules needs one of list|add|remove|enable|disable"_s);
  }
  const std::optional<RulesAction> action = parseRulesAction(raw.positionals.first());
  if (!action) throw UsageError(u"unknown rules action '"_s + raw.positionals.first() + u"'"_s);
  invocation.rulesAction = *action;
  const bool adding = *action == RulesAction::add;
  // checkOptionsBelong() knows that these options fit rules, but not which action, so the narrower
  // limit is kept here. Without it "rules list --disabled" would be accepted and the flag ignored.
  for (const QString& option : {u"type"_s, u"value"_s, u"action"_s, u"disabled"_s}) {
    if (!adding && raw.options.contains(option)) {
      throw UsageError(u"--"_s + option + u" belongs to rules add"_s);
    }
  }
  switch (*action) {
    case RulesAction::list:
      expectPositionals(raw, 1, Command::rules);
      return;
    case RulesAction::add: {
      expectPositionals(raw, 1, Command::rules);
      const auto type = optionValue(raw, u"type"_s);
      const auto ruleValue = optionValue(raw, u"value"_s);
      const auto ruleAction = optionValue(raw, u"action"_s);
      if (!type || !ruleValue || !ruleAction) {
        throw UsageError(u"rules add needs --type, --value and --action"_s);
      }
      invocation.ruleType = parseStoredText<CustomRuleType>(u"type"_s, *type);
      invocation.ruleValue = *ruleValue;
      invocation.ruleAction = parseStoredText<CustomRuleAction>(u"action"_s, *ruleAction);
      invocation.ruleDisabled = raw.options.contains(u"disabled"_s);
      return;
    }
    case RulesAction::remove:
    case RulesAction::enable:
    case RulesAction::disable:
      // The size is tested first because at(1) needs a second positional to exist. In "rules
      // enable 7" the size is 2 and 7 is the id; a third word is refused just below.
      if (raw.positionals.size() < 2 || raw.positionals.at(1).isEmpty()) {
        throw UsageError(u"rules "_s + raw.positionals.first() + u" needs a rule id"_s);
      }
      expectPositionals(raw, 2, Command::rules);
      invocation.ruleId = raw.positionals.at(1);
      return;
  }
}

}  // namespace

// The base class holds the text as UTF-8 for what(), and message_ holds the QString that message()
// returns.
UsageError::UsageError(const QString& message)
    : std::runtime_error(message.toStdString()), message_(message) {}

Invocation parseArguments(const QStringList& arguments) {
  const RawArguments raw = split(arguments);
  Invocation invocation;
  // split() has already run, so an unknown or repeated option fails even with help on the line,
  // but options are not checked against the command. The default Invocation already says help, and
  // further words, as in "help connect", are ignored.
  if (raw.help || raw.command == Command::help) return invocation;
  if (!raw.command) throw UsageError(u"no command given"_s);
  const Command command = *raw.command;
  checkOptionsBelong(raw, command);
  invocation.command = command;
  invocation.json = raw.options.contains(u"json"_s);
  invocation.yes = raw.options.contains(u"yes"_s);
  invocation.preferencesPath = optionValue(raw, u"prefs"_s);
  invocation.corePath = optionValue(raw, u"core"_s);
  // resolvePaths() would treat an empty path as given, pass over the environment variables and end
  // at the default file, so the run would use a file the user did not name.
  if (invocation.preferencesPath && invocation.preferencesPath->isEmpty()) {
    throw UsageError(u"--prefs needs a file path"_s);
  }

  switch (command) {
    case Command::login:
    case Command::register_:
      expectPositionals(raw, 0, command);
      parseCredentials(raw, invocation);
      break;
    case Command::nodes:
      expectPositionals(raw, 0, command);
      invocation.measure = !raw.options.contains(u"no-measure"_s);
      break;
    case Command::config:
    case Command::connect:
      expectPositionals(raw, 0, command);
      parseConnectionChoices(raw, invocation);
      break;
    case Command::rules:
      parseRules(raw, invocation);
      break;
    case Command::notifications:
      expectPositionals(raw, 0, command);
      invocation.readId = optionValue(raw, u"read"_s);
      if (invocation.readId && invocation.readId->isEmpty()) {
        throw UsageError(u"--read needs a notification id"_s);
      }
      break;
    case Command::devices:
      expectPositionals(raw, 0, command);
      invocation.revokeId = optionValue(raw, u"revoke"_s);
      if (invocation.revokeId && invocation.revokeId->isEmpty()) {
        throw UsageError(u"--revoke needs a device id"_s);
      }
      break;
    case Command::locale: {
      if (raw.positionals.isEmpty()) throw UsageError(u"locale needs zh or en"_s);
      expectPositionals(raw, 1, command);
      const std::optional<AppLocale> locale = parseLocale(raw.positionals.first());
      if (!locale) {
        throw UsageError(u"locale must be zh or en, not '"_s + raw.positionals.first() + u"'"_s);
      }
      invocation.locale = *locale;
      break;
    }
    // help has already returned above. With it listed, the switch names every enumerator and needs
    // no default.
    case Command::help:
    case Command::logout:
    case Command::status:
    case Command::refresh:
    case Command::diagnose:
      expectPositionals(raw, 0, command);
      break;
  }
  return invocation;
}

namespace {

struct Synopsis {
  Command command;
  QStringView text;
};

// Later lines of a text carry their own indent, because usageText() puts two spaces before the
// first line only. help has no row, so asking for its usage gives the full text.
constexpr Synopsis kSynopses[] = {
    {Command::login, u"login --email E [--password-stdin] [--base-url URL]"},
    {Command::register_,
     u"register --email E [--password-stdin] [--referral CODE] [--base-url URL]"},
    {Command::logout, u"logout"},
    {Command::status, u"status"},
    {Command::refresh, u"refresh"},
    {Command::nodes, u"nodes [--no-measure]"},
    {Command::config,
     u"config [--node TAG] [--routing rule|global] [--mode local_proxy|native_tunnel]"},
    {Command::connect,
     u"connect [--node TAG | --smart] [--routing rule|global] [--mode local_proxy|native_tunnel]"},
    {Command::rules,
     u"rules list\n"
     u"  rules add --type domain_suffix|domain|ip_cidr --value V --action proxy|direct|block\n"
     u"            [--disabled]\n"
     u"  rules remove|enable|disable ID"},
    {Command::notifications, u"notifications [--read ID]"},
    {Command::devices, u"devices [--revoke ID]"},
    {Command::locale, u"locale zh|en"},
    {Command::diagnose, u"diagnose"},
};

}  // namespace

QString usageText() {
  QString text = u"usage: nimbo <command> [options]\n\n"_s;
  for (const Synopsis& synopsis : kSynopses) text += u"  "_s + synopsis.text.toString() + u'\n';
  // The command list above follows kSynopses, but this block is fixed text: a change to the
  // options open to every command in knownOptions() has to be repeated here.
  text +=
      uR"(
options of every command:
  --json         print one JSON document (connect: one JSON object a line per event)
  --yes          answer confirmations with yes (otherwise they are refused)
  --prefs PATH   preferences file (also NIMBO_PREFERENCES); the desktop client's by default
  --core PATH    proxy core program (also SING_BOX_PATH)

passwords are typed at a prompt that does not echo them, or read with --password-stdin from
standard input (the first line; for register an optional second line is the confirmation)

exit codes: 0 success, 1 failure (the reason on standard error), 2 usage error)"_s;
  return text;
}

QString usageText(Command command) {
  for (const Synopsis& synopsis : kSynopses) {
    if (synopsis.command == command) return u"usage: nimbo "_s + synopsis.text.toString();
  }
  return usageText();
}

}  // namespace nimbo::cli
