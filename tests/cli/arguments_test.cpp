// What a command line turns into, and where the preferences and the core program come from.
// (Refused command lines are tested through the program itself, with their exit code.)
#include "cli/arguments.h"

#include <gtest/gtest.h>

#include "cli/cli_app.h"
#include "support/qt_printers.h"

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;

// Mixes both positions and both spellings: --json stands before the command and the others after
// it, and --core takes its value after an equals sign.
TEST(CliArgumentsTest, LoginTakesItsCredentialsAndTheOptionsOfEveryCommand) {
  const Invocation login =
      parseArguments({u"--json"_s, u"login"_s, u"--email"_s, u" a@example.com "_s,
                      u"--password-stdin"_s, u"--base-url"_s, u"https://x.example/"_s, u"--prefs"_s,
                      u"/tmp/p.ini"_s, u"--core=/opt/core"_s});
  EXPECT_EQ(login.command, Command::login);
  EXPECT_TRUE(login.json);
  EXPECT_FALSE(login.yes);
  // The spaces around the address survive, so parsing does not trim it.
  EXPECT_EQ(login.email, u" a@example.com "_s);
  EXPECT_TRUE(login.passwordFromStdin);
  EXPECT_EQ(login.baseUrl, u"https://x.example/"_s);
  EXPECT_EQ(login.preferencesPath, u"/tmp/p.ini"_s);
  EXPECT_EQ(login.corePath, u"/opt/core"_s);

  const Invocation reg = parseArguments({u"register"_s, u"--email"_s, u"b@example.com"_s,
                                         u"--password-stdin"_s, u"--referral"_s, u"CODE"_s});
  // The enumerator carries an underscore because register is a reserved word in C++.
  EXPECT_EQ(reg.command, Command::register_);
  EXPECT_TRUE(reg.passwordFromStdin);
  EXPECT_EQ(reg.referralCode, u"CODE"_s);

  const Invocation prompted = parseArguments({u"login"_s, u"--email"_s, u"a@example.com"_s});
  EXPECT_FALSE(prompted.passwordFromStdin) << "without the flag the password is prompted for";
}

// A password on the command line is readable by every user of the machine; it is refused in
// every spelling, and the refusal never repeats the value.
TEST(CliArgumentsTest, PasswordsAreNeverTakenFromTheCommandLine) {
  // Covers a separate value, a value after an equals sign, a second password option beside the
  // permitted --password-stdin, and a command that takes no credentials at all. The value contains
  // a space, so each case holds it as one argument.
  const QList<QStringList> lines{
      {u"login"_s, u"--email"_s, u"a@example.com"_s, u"--password"_s, u"hunter22 secret"_s},
      {u"login"_s, u"--email"_s, u"a@example.com"_s, u"--password=hunter22 secret"_s},
      {u"register"_s, u"--email"_s, u"a@example.com"_s, u"--password-stdin"_s, u"--confirm"_s,
       u"hunter22 secret"_s},
      {u"status"_s, u"--password"_s, u"hunter22 secret"_s},
  };
  for (const QStringList& line : lines) {
    try {
      parseArguments(line);
      // Reached only when parsing returns normally. The failure is not fatal, so the remaining
      // lines are still tried.
      ADD_FAILURE() << "accepted: " << line.join(u' ').toStdString();
    } catch (const UsageError& error) {
      // The refusal has to name the option to use instead, even for status.
      EXPECT_TRUE(error.message().contains(u"--password-stdin"_s)) << error.what();
      // Looking for the first word alone also catches a message that quotes only part of the
      // value.
      EXPECT_FALSE(error.message().contains(u"hunter22"_s)) << error.what();
    }
  }
}

// The words given to --routing and --mode become enumerators, while the node stays the text that
// was typed.
TEST(CliArgumentsTest, ConnectionChoicesUseTheStoredTexts) {
  const Invocation connect =
      parseArguments({u"connect"_s, u"--node"_s, u"HK-01"_s, u"--routing"_s, u"global"_s,
                      u"--mode"_s, u"native_tunnel"_s, u"--yes"_s});
  EXPECT_EQ(connect.command, Command::connect);
  EXPECT_EQ(connect.node, u"HK-01"_s);
  EXPECT_FALSE(connect.smart);
  EXPECT_EQ(connect.routing, RoutingMode::global);
  EXPECT_EQ(connect.mode, ConnectionMode::nativeTunnel);
  EXPECT_TRUE(connect.yes);

  const Invocation smart = parseArguments({u"connect"_s, u"--smart"_s});
  EXPECT_TRUE(smart.smart);
  // Options not given stay unset instead of taking a default, so a caller can tell "not mentioned"
  // from a choice.
  EXPECT_FALSE(smart.node);
  EXPECT_FALSE(smart.routing);
  EXPECT_FALSE(smart.mode);

  // The config command accepts the same two options, here with one in each spelling.
  const Invocation config =
      parseArguments({u"config"_s, u"--routing=rule"_s, u"--mode"_s, u"local_proxy"_s});
  EXPECT_EQ(config.routing, RoutingMode::rule);
  EXPECT_EQ(config.mode, ConnectionMode::localProxy);

  // The flag is a negative one: measure starts out true and --no-measure clears it.
  EXPECT_FALSE(parseArguments({u"nodes"_s, u"--no-measure"_s}).measure);
  EXPECT_TRUE(parseArguments({u"nodes"_s}).measure);
}

// The add action describes a rule through options, whereas remove, enable and disable take the id
// of an existing rule as a plain operand.
TEST(CliArgumentsTest, RulesActionsAndTheirOperands) {
  const Invocation add =
      parseArguments({u"rules"_s, u"add"_s, u"--type"_s, u"ip_cidr"_s, u"--value"_s,
                      u"10.0.0.0/8"_s, u"--action"_s, u"block"_s, u"--disabled"_s});
  EXPECT_EQ(add.rulesAction, RulesAction::add);
  EXPECT_EQ(add.ruleType, CustomRuleType::ipCidr);
  EXPECT_EQ(add.ruleValue, u"10.0.0.0/8"_s);
  EXPECT_EQ(add.ruleAction, CustomRuleAction::block);
  // Set by --disabled alone, independently of the block action.
  EXPECT_TRUE(add.ruleDisabled);

  struct Case {
    QString action;
    RulesAction expected;
  };
  // The three actions share one command shape, so a single loop checks that each word selects its
  // own enumerator and that the id arrives unchanged.
  for (const Case& c :
       {Case{u"remove"_s, RulesAction::remove}, Case{u"enable"_s, RulesAction::enable},
        Case{u"disable"_s, RulesAction::disable}}) {
    const Invocation invocation = parseArguments({u"rules"_s, c.action, u"rule_abc"_s});
    EXPECT_EQ(invocation.rulesAction, c.expected);
    EXPECT_EQ(invocation.ruleId, u"rule_abc"_s);
  }
  EXPECT_EQ(parseArguments({u"rules"_s, u"list"_s}).rulesAction, RulesAction::list);
}

TEST(CliArgumentsTest, LocaleNotificationsDevicesAndHelp) {
  EXPECT_EQ(parseArguments({u"locale"_s, u"en"_s}).locale, AppLocale::en);
  // The region is dropped: "zh-CN" selects the plain zh locale.
  EXPECT_EQ(parseArguments({u"locale"_s, u"zh-CN"_s}).locale, AppLocale::zh);
  EXPECT_EQ(parseArguments({u"notifications"_s, u"--read"_s, u"ntf_1"_s}).readId, u"ntf_1"_s);
  EXPECT_EQ(parseArguments({u"devices"_s, u"--revoke"_s, u"dev_1"_s}).revokeId, u"dev_1"_s);
  EXPECT_EQ(parseArguments({u"--help"_s}).command, Command::help);
  // Asking for help after a command name replaces that command.
  EXPECT_EQ(parseArguments({u"status"_s, u"-h"_s}).command, Command::help);
  // An unsupported language is a usage error rather than a silent fallback to another one.
  EXPECT_THROW(parseArguments({u"locale"_s, u"de"_s}), UsageError);
}

// Builds the ranking from the bottom up, adding a stronger source at each step while the weaker
// ones stay set, so each new result shows what wins. The environment is passed in as an object,
// which keeps the variables of the test process out of the first three steps.
TEST(CliArgumentsTest, PathsComeFromOptionsThenTheEnvironment) {
  QProcessEnvironment environment;
  environment.insert(u"NIMBO_PREFERENCES_PATH"_s, u"/runner/prefs.ini"_s);
  environment.insert(u"NIMBO_CORE_PATH"_s, u"/runner/core"_s);
  Invocation invocation;
  CliPaths paths = resolvePaths(invocation, environment);
  EXPECT_EQ(paths.preferencesPath, u"/runner/prefs.ini"_s);
  EXPECT_EQ(paths.corePath, u"/runner/core"_s);

  // NIMBO_PREFERENCES and SING_BOX_PATH outrank NIMBO_PREFERENCES_PATH and NIMBO_CORE_PATH, which
  // still hold the /runner values here.
  environment.insert(u"NIMBO_PREFERENCES"_s, u"/cli/prefs.ini"_s);
  environment.insert(u"SING_BOX_PATH"_s, u"/cli/core"_s);
  paths = resolvePaths(invocation, environment);
  EXPECT_EQ(paths.preferencesPath, u"/cli/prefs.ini"_s);
  EXPECT_EQ(paths.corePath, u"/cli/core"_s);

  // With all four variables still set, the paths from the options win.
  invocation.preferencesPath = u"/option/prefs.ini"_s;
  invocation.corePath = u"/option/core"_s;
  paths = resolvePaths(invocation, environment);
  EXPECT_EQ(paths.preferencesPath, u"/option/prefs.ini"_s);
  EXPECT_EQ(paths.corePath, u"/option/core"_s);

  // With no source at all the two paths differ: the preferences path gets a default, while the
  // core path stays empty and leaves the search to later code.
  paths = resolvePaths(Invocation{}, QProcessEnvironment());
  EXPECT_FALSE(paths.preferencesPath.isEmpty()) << "the desktop client's own file";
  EXPECT_TRUE(paths.corePath.isEmpty()) << "found as the desktop client finds it";
}

}  // namespace
}  // namespace nimbo::cli
