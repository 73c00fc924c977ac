// The stand-in's command line: `version`, flag errors, and the NIMBO_STANDIN_* switches that
// tests of the client and the tunnel service use to make the core misbehave.
#include "client_config.h"

#include <QString>

#include <gtest/gtest.h>

namespace nimbo::standin_test {
namespace {

// Splits at newlines and drops them. A final newline adds no empty entry but blank lines inside
// the text stay: "a\n\nb\n" gives "a", "" and "b". This is why the blank second line of `version`
// counts towards its six.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> result;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) result.push_back(line);
  return result;
}

TEST(StandinCli, VersionPrintsTheCoresShape) {
  CoreResult result = runCore({"version"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.err, "");
  std::vector<std::string> out = lines(result.out);
  // Stops the test on a wrong count, because the lines below index the vector up to 5.
  ASSERT_EQ(out.size(), 6u) << result.out;
  EXPECT_EQ(out[0], "sing-box version 1.12.99-standin");
  EXPECT_EQ(out[1], "");
  // rfind with position 0 can match only at the start, which makes it a prefix test. The remainder
  // of these lines is left open, while the first, second and last lines are compared whole.
  EXPECT_EQ(out[2].rfind("Environment: ", 0), 0u);
  EXPECT_EQ(out[3].rfind("Tags: with_gvisor,with_quic,", 0), 0u);
  EXPECT_EQ(out[4].rfind("Revision: ", 0), 0u);
  EXPECT_EQ(out[5], "CGO: disabled");

  EXPECT_EQ(runCore({"version", "-n"}).out, "1.12.99-standin\n");
  // The switch replaces the whole version text, including the "-standin" suffix.
  CoreResult chosen = runCore({"version"}, {{"NIMBO_STANDIN_VERSION", "1.13.2"}});
  EXPECT_EQ(lines(chosen.out).front(), "sing-box version 1.13.2");
}

TEST(StandinCli, UnknownCommandsAndFlagsFailLikeTheCore) {
  CoreResult command = runCore({"serve"});
  EXPECT_EQ(command.exitCode, 1);
  // Only the beginning of stderr is compared in this test, up to and including the first newline,
  // so text after the error line does not matter.
  EXPECT_EQ(command.err.rfind("Error: unknown command \"serve\" for \"sing-box\"\n", 0), 0u);

  CoreResult flag = runCore({"check", "--verbose"});
  EXPECT_EQ(flag.exitCode, 1);
  EXPECT_EQ(flag.err.rfind("Error: unknown flag: --verbose\n", 0), 0u);

  CoreResult missingValue = runCore({"run", "-c"});
  EXPECT_EQ(missingValue.exitCode, 1);
  EXPECT_EQ(missingValue.err.rfind("Error: flag needs an argument: 'c' in -c\n", 0), 0u);
}

TEST(StandinCli, MalformedSwitchIsReportedNotGuessed) {
  // This switch leaves a plain `version` alone when its value is well formed, as the
  // SwitchesLeaveOtherCommandsAlone row shows, yet a malformed value stops even that command. Exit
  // code 2 keeps a mistake in a test's setup apart from the 1 used for the core's own errors.
  CoreResult result = runCore({"version"}, {{"NIMBO_STANDIN_EXIT_CODE", "three"}});
  EXPECT_EQ(result.exitCode, 2);
  EXPECT_EQ(result.err,
            "nimbo_standin_core: NIMBO_STANDIN_EXIT_CODE must be a whole number of at least 0, "
            "not \"three\"\n");
}

TEST(StandinCli, CheckColourWrapsTheLevelUnlessColourIsDisabled) {
  TempDir dir;
  std::string file = dir.write("config.json", R"({"bogus": true})");
  Env colour{{"NIMBO_STANDIN_CHECK_COLOR", "1"}};
  // Starts right after the level word, so both expectations below can share it: the colour codes
  // enclose FATAL alone, and the rest of the line is the same with and without them.
  std::string message =
      "[0000] decode config at " + file + ": bogus: json: unknown field \"bogus\"\n";

  CoreResult coloured = runCore({"check", "-c", QString::fromStdString(file)}, colour);
  EXPECT_EQ(coloured.exitCode, 1);
  EXPECT_EQ(coloured.err, "\x1b[31mFATAL\x1b[0m" + message);

  // The colour switch stays on in this run, which shows that --disable-color wins over it.
  CoreResult plain =
      runCore({"check", "--disable-color", "-c", QString::fromStdString(file)}, colour);
  EXPECT_EQ(plain.err, "FATAL" + message);
}

// Output and exit switches: what the command prints and how it ends.
struct SwitchCase {
  const char* name;
  // May contain "{FILE}", which the test replaces with a path inside its own temporary folder.
  QStringList args;
  Env env;
  int exitCode;
  // Compared whole, like `err`, so an empty string demands that nothing at all is written to that
  // stream.
  std::string out;
  std::string err;
};

class StandinOutputSwitch : public testing::TestWithParam<SwitchCase> {};

TEST_P(StandinOutputSwitch, PrintsAndExitsAsAsked) {
  const SwitchCase& row = GetParam();
  TempDir dir;
  // The run cases point at a configuration that does not exist: with an exit code the
  // configuration is never read.
  QStringList args = row.args;
  // Edits the list in place, hence the copy taken from the constant row above.
  args.replaceInStrings("{FILE}", QString::fromStdString(dir.file("absent.json")));
  CoreResult result = runCore(args, row.env);
  EXPECT_EQ(result.exitCode, row.exitCode);
  EXPECT_EQ(result.out, row.out);
  EXPECT_EQ(result.err, row.err);
}

// Output goes to stderr unless a row chooses stdout, and no newline is added to it. Without
// NIMBO_STANDIN_COMMANDS the switches act on `run` and leave `version` alone; the list names the
// commands to affect instead. The first row passes its text as a raw string, so the core receives
// the backslashes and must decode them: \n becomes a newline, \e the escape byte, \x41 the letter
// A, and \\n a backslash followed by n, not a newline.
const SwitchCase kSwitchCases[] = {
    {"RunExitsEarlyWithTextAndEscapes",
     {"run", "-c", "{FILE}"},
     {{"NIMBO_STANDIN_EXIT_CODE", "3"},
      {"NIMBO_STANDIN_EXIT_AFTER_MS", "0"},
      {"NIMBO_STANDIN_OUTPUT", R"(FATAL[0000] start service: boom\n\e[31mred\e[0m \x41\\n)"}},
     3,
     "",
     "FATAL[0000] start service: boom\n\x1b[31mred\x1b[0m A\\n"},
    {"RunExitsWithZeroAndNoOutput",
     {"run", "-c", "{FILE}"},
     {{"NIMBO_STANDIN_EXIT_CODE", "0"}},
     0,
     "",
     ""},
    {"OutputOnStdout",
     {"run", "-c", "{FILE}"},
     {{"NIMBO_STANDIN_EXIT_CODE", "1"},
      {"NIMBO_STANDIN_OUTPUT", "only on stdout"},
      {"NIMBO_STANDIN_OUTPUT_STREAM", "stdout"}},
     1,
     "only on stdout",
     ""},
    {"CheckFailsSilentlyWhenAsked",
     {"check", "-c", "{FILE}"},
     {{"NIMBO_STANDIN_COMMANDS", "check"}, {"NIMBO_STANDIN_EXIT_CODE", "1"}},
     1,
     "",
     ""},
    {"VersionFailsWithText",
     {"version"},
     {{"NIMBO_STANDIN_COMMANDS", "run,version"},
      {"NIMBO_STANDIN_EXIT_CODE", "1"},
      {"NIMBO_STANDIN_OUTPUT", "version broke"}},
     1,
     "",
     "version broke"},
    {"SwitchesLeaveOtherCommandsAlone",
     {"version", "-n"},
     {{"NIMBO_STANDIN_EXIT_CODE", "4"}, {"NIMBO_STANDIN_OUTPUT", "not for version"}},
     0,
     "1.12.99-standin\n",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Table, StandinOutputSwitch, testing::ValuesIn(kSwitchCases),
                         [](const testing::TestParamInfo<SwitchCase>& info) {
                           return std::string(info.param.name);
                         });

TEST(StandinCli, OutputFileBytesNoiseAndInvalidUtf8ComeInOrder) {
  TempDir dir;
  const char fileBytes[] = "from file \xff\x00 end\n";
  // The length is passed explicitly because the bytes contain a zero, at which a plain C string
  // would end. Subtracting 1 leaves out the terminator that the compiler appends.
  const std::string fromFile(fileBytes, sizeof fileBytes - 1);
  std::string file = dir.write("output.bin", fromFile);
  // The text switch holds a backslash and an n that the core decodes to a newline, whereas the
  // file's bytes must come through unchanged. All five switches are set in one run so that their
  // order on stderr can be checked: text, file, noise, then the invalid line.
  CoreResult result = runCore({"run"}, {{"NIMBO_STANDIN_EXIT_CODE", "1"},
                                        {"NIMBO_STANDIN_OUTPUT", "text first\\n"},
                                        {"NIMBO_STANDIN_OUTPUT_FILE", QString::fromStdString(file)},
                                        {"NIMBO_STANDIN_OUTPUT_BYTES", "100000"},
                                        {"NIMBO_STANDIN_INVALID_UTF8", "1"}});
  EXPECT_EQ(result.exitCode, 1);
  const std::string head = "text first\n" + fromFile;
  // Guards the substr calls below, which throw when the start lies beyond the end. Strictly
  // greater also means that something follows the noise.
  ASSERT_GT(result.err.size(), head.size() + 100000);
  EXPECT_EQ(result.err.substr(0, head.size()), head);
  std::string noise = result.err.substr(head.size(), 100000);
  EXPECT_EQ(noise.rfind("DEBUG[0000] stand-in log noise line 00000001", 0), 0u);
  // The noise is cut by count and not by searching for its end, so the warning has to begin
  // exactly 100000 bytes after the head.
  std::string tail = result.err.substr(head.size() + 100000);
  EXPECT_EQ(tail.rfind("WARN[0000] inbound/mixed[mixed-in]: bytes from the wire: ", 0), 0u);
  // C0 AF is an overlong encoding of "/", which UTF-8 forbids.
  EXPECT_NE(tail.find("\xc0\xaf"), std::string::npos);
  QByteArray bytes = QByteArray::fromStdString(tail);
  // Decoding puts replacement characters in place of invalid sequences, so encoding the result
  // again yields different bytes. Valid text would come back equal.
  EXPECT_NE(QString::fromUtf8(bytes).toUtf8(), bytes) << "the line must not be valid UTF-8";
}

TEST(StandinCli, NoiseHasExactlyTheAskedSize) {
  CoreResult result =
      runCore({"run"}, {{"NIMBO_STANDIN_EXIT_CODE", "0"}, {"NIMBO_STANDIN_OUTPUT_BYTES", "70001"}});
  // The size is exact to the byte, with nothing printed around the noise. It exceeds the 65536
  // bytes that a Linux pipe holds by default, so through a pipe it arrives complete only if it is
  // read while the core is still writing.
  EXPECT_EQ(result.err.size(), 70001u);
}

TEST(StandinCli, RecordKeepsArgumentsFolderAndVariableNamesOnly) {
  TempDir dir;
  std::string record = dir.file("record.jsonl");
  Env env{{"NIMBO_STANDIN_RECORD", QString::fromStdString(record)},
          {"STANDIN_TEST_SECRET", "value-that-must-not-leak"}};
  runCore({"version", "-n"}, env, dir.path().string());
  // This check fails for lack of a configuration and must be recorded all the same. Both runs name
  // one record file, so the second has to append its line and not overwrite the first.
  runCore({"check", "-c", "missing.json"}, env, dir.path().string());

  std::vector<std::string> entries = lines(dir.read("record.jsonl"));
  ASSERT_EQ(entries.size(), 2u);
  // Searches the raw file and not the parsed fields, so the value may not turn up anywhere in
  // either entry.
  EXPECT_EQ(dir.read("record.jsonl").find("value-that-must-not-leak"), std::string::npos);
  Json first = Json::parse(entries[0]);
  Json second = Json::parse(entries[1]);
  EXPECT_EQ(first["argv"], Json::array({corePath().toStdString(), "version", "-n"}));
  EXPECT_EQ(second["argv"], Json::array({corePath().toStdString(), "check", "-c", "missing.json"}));
  // The temporary folder may be reached through a symbolic link, while the process reports its
  // real path, so the expected side is resolved first.
  EXPECT_EQ(std::filesystem::path(first["cwd"].get<std::string>()),
            std::filesystem::canonical(dir.path()));
  // Converts only from a JSON array of strings; an object that pairs names with values would throw
  // here.
  std::vector<std::string> names = first["env"].get<std::vector<std::string>>();
  EXPECT_NE(std::find(names.begin(), names.end(), "STANDIN_TEST_SECRET"), names.end());
  EXPECT_NE(std::find(names.begin(), names.end(), "NIMBO_STANDIN_RECORD"), names.end());
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST(StandinCli, EarlyExitWaitEndsWithZeroOnSigterm) {
  TempDir dir;
  // The wait is ten minutes, so the test can end promptly only if the signal interrupts it. The
  // expected status is then 0 and not the 7 asked for, which belongs to an exit after the full
  // wait.
  RunningCore core({"run", "-c", QString::fromStdString(dir.file("absent.json"))},
                   {{"NIMBO_STANDIN_EXIT_CODE", "7"},
                    {"NIMBO_STANDIN_EXIT_AFTER_MS", "600000"},
                    {"NIMBO_STANDIN_OUTPUT", "waiting\\n"}});
  // The text is printed before the wait begins, not at its end. Seeing it first means that the
  // signal reaches a core that is already running and has handled its switches.
  ASSERT_TRUE(core.waitForLog("waiting\n"));
  EXPECT_EQ(core.terminate(), 0);
}

}  // namespace
}  // namespace nimbo::standin_test
