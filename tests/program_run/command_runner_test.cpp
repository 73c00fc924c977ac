// ProcessCommandRunner against real programs: outcomes become data, never errors, and no shell
// ever sees the arguments.
#include "program_run/command_runner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include "support/qt_printers.h"
#include "support/task_runner.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// One command and its expected result. The cases fill the fields by position, so reordering them
// changes what the table below means.
struct RunCase {
  const char* name;
  QString program;
  QStringList arguments;
  ProcessCommandRunner::Options options;
  bool ok;
  QString standardOutput;
  // The error output begins with this.
  QString errorStart;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in place of
// the raw bytes of the struct.
void PrintTo(const RunCase& c, std::ostream* out) { *out << c.name; }

class ProcessCommandRunnerTest : public testing::TestWithParam<RunCase> {};

// A failed start, a non-zero exit and a timeout must all come back as a result; an exception out
// of run() would fail the case.
TEST_P(ProcessCommandRunnerTest, TurnsEveryOutcomeIntoData) {
  const RunCase& c = GetParam();
  ProcessCommandRunner runner(c.options);
  const NetworkSetupResult result = test::run(runner.run(c.program, c.arguments));
  EXPECT_EQ(result.ok, c.ok);
  EXPECT_EQ(result.standardOutput, c.standardOutput);
  // Just the beginning is compared, because the rest may be the system's own wording. An empty
  // errorStart matches any error output, so the cases that leave it out do not check that stream.
  EXPECT_TRUE(result.standardError.startsWith(c.errorStart)) << result.standardError.toStdString();
}

ProcessCommandRunner::Options withLimit(std::chrono::milliseconds limit) {
  ProcessCommandRunner::Options options;
  options.limit = limit;
  return options;
}

ProcessCommandRunner::Options withLauncher(QStringList launcher) {
  ProcessCommandRunner::Options options;
  options.launcher = std::move(launcher);
  return options;
}

// Begins with a copy of this process's environment, so PATH and the other variables stay in place
// beside the added one.
ProcessCommandRunner::Options withVariable() {
  ProcessCommandRunner::Options options;
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert(u"NIMBO_RUNNER_TEST"_s, u"from env"_s);
  options.environment = environment;
  return options;
}

// In NoShell the whole text is one argument: a shell would split it at the semicolon, run id and
// redirect to a file, while echo alone prints it back unchanged with a newline.
// FailureKeepsBothOutputs exits with 3, which gives ok false yet keeps both streams. TimeLimit
// sets 300 ms against a 30 second sleep. Launcher expects its words in front of the command, as in
// env NIMBO_LAUNCHED=yes sh -c, so the shell sees the variable. The names become parts of test
// names, where GoogleTest does not accept spaces or dashes.
INSTANTIATE_TEST_SUITE_P(Commands, ProcessCommandRunnerTest,
                         testing::Values(RunCase{"NoShell",
                                                 u"echo"_s,
                                                 {u"a;b $(id) `id` > x"_s},
                                                 {},
                                                 true,
                                                 u"a;b $(id) `id` > x\n"_s,
                                                 {}},
                                         RunCase{"FailureKeepsBothOutputs",
                                                 u"sh"_s,
                                                 {u"-c"_s, u"echo out; echo err >&2; exit 3"_s},
                                                 {},
                                                 false,
                                                 u"out\n"_s,
                                                 u"err\n"_s},
                                         RunCase{"MissingProgram",
                                                 u"nimbo-no-such-program"_s,
                                                 {},
                                                 {},
                                                 false,
                                                 {},
                                                 u"nimbo-no-such-program: "_s},
                                         RunCase{"TimeLimit",
                                                 u"sleep"_s,
                                                 {u"30"_s},
                                                 withLimit(300ms),
                                                 false,
                                                 {},
                                                 u"sleep did not finish within 300 ms"_s},
                                         RunCase{"Launcher",
                                                 u"sh"_s,
                                                 {u"-c"_s, u"echo $NIMBO_LAUNCHED"_s},
                                                 withLauncher({u"env"_s, u"NIMBO_LAUNCHED=yes"_s}),
                                                 true,
                                                 u"yes\n"_s,
                                                 {}},
                                         RunCase{"Environment",
                                                 u"sh"_s,
                                                 {u"-c"_s, u"echo $NIMBO_RUNNER_TEST"_s},
                                                 withVariable(),
                                                 true,
                                                 u"from env\n"_s,
                                                 {}}),
                         [](const auto& info) { return std::string(info.param.name); });

// The shell writes 20,000,000 characters through a pipe that holds far less. A runner that stopped
// reading at its cap would leave the pipeline stuck, and the echo after it would never run; "done"
// in the error output shows that the pipeline ended.
TEST(ProcessCommandRunner, MegabytesOfOutputAreCappedWithoutBlocking) {
  ProcessCommandRunner runner;
  const NetworkSetupResult result = test::run(runner.run(
      u"sh"_s, {u"-c"_s, u"head -c 20000000 /dev/zero | tr '\\000' x; echo done >&2"_s}));
  EXPECT_TRUE(result.ok);
  // 64 * 1024 is 65,536 characters kept. They are all the same letter, so this fixes the amount
  // kept, not which part of the output it came from.
  EXPECT_EQ(result.standardOutput, QString(64 * 1024, u'x'));
  EXPECT_EQ(result.standardError, u"done\n");
}

TEST(NetworkSetupResult, MessagePrefersErrorThenOutputThenFixedText) {
  // The fields are ok, output, error. Here the error text wins although there is output, and it
  // loses its surrounding spaces and line ends.
  EXPECT_EQ((NetworkSetupResult{false, u" out "_s, u"\r\n err \r\n"_s}.message()), u"err");
  // An error of nothing but whitespace counts as empty after trimming, so the trimmed output is
  // used.
  EXPECT_EQ((NetworkSetupResult{false, u" out "_s, u" \n"_s}.message()), u"out");
  EXPECT_EQ((NetworkSetupResult{false, {}, {}}.message()), u"networksetup exited with an error");
}

}  // namespace
}  // namespace nimbo
