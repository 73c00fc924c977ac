// WindowsSystemProxy's parsing and its failure paths. reg.exe cannot fail on purpose under Wine,
// so these run against a small scripted registry; the round trips against Wine's real reg.exe
// are in tests/sing_box_windows.
#include "system_proxy/windows_system_proxy.h"

#include <gtest/gtest.h>

#include <QMap>
#include <QSet>

#include "fake_command_runner.h"
#include "program_run/command_runner.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"
#include "support/temp_settings.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

const QString kOurs = u"http=127.0.0.1:7897;https=127.0.0.1:7897;socks=127.0.0.1:7897"_s;

// One output goes through both parsers, so each case gives both expected results. Where a parser
// finds no value of its own type, the expectation is 0 or an empty string.
struct ParseCase {
  const char* name;
  QString output;
  quint64 dword;
  QString string;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name instead of the raw
// bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* out) { *out << c.name; }

class RegQueryParsing : public testing::TestWithParam<ParseCase> {};

TEST_P(RegQueryParsing, ReadsWindowsShapedOutput) {
  EXPECT_EQ(parseRegDword(GetParam().output), GetParam().dword);
  EXPECT_EQ(parseRegString(GetParam().output), GetParam().string);
}

// Output begins with an empty line and the key's path, both ending in CRLF, so the parsers have to
// find the value further down.
const QString kHeader =
    u"\r\nHKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\r\n"_s;

// The edge cases: hex digits may mix upper and lower case (0xFfA is 4090), a number beyond 64 bits
// gives 0 instead of a truncated value, and a string keeps its inner space ("proxy a:1") but loses
// trailing blanks and a lone carriage return. The lambda at the end turns each name into part of
// the test's name, so names must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Outputs, RegQueryParsing,
    testing::Values(
        ParseCase{"DwordOn", kHeader + u"    ProxyEnable    REG_DWORD    0x1\r\n\r\n"_s, 1, {}},
        ParseCase{"DwordOff", kHeader + u"    ProxyEnable    REG_DWORD    0x0\r\n\r\n"_s, 0, {}},
        ParseCase{"DwordHex", u"ProxyEnable REG_DWORD 0xFfA"_s, 0xffa, {}},
        ParseCase{"DwordTooLong", u"REG_DWORD 0x1ffffffffffffffff"_s, 0, {}},
        ParseCase{"MissingValue", u"reg: Unable to find the specified registry value\r\n"_s, 0, {}},
        ParseCase{"String", kHeader + u"    ProxyServer    REG_SZ    http=10.0.0.1:8080\r\n\r\n"_s,
                  0, u"http=10.0.0.1:8080"_s},
        ParseCase{"StringWithSpaces", u"    ProxyServer    REG_SZ    proxy a:1   \r"_s, 0,
                  u"proxy a:1"_s},
        ParseCase{"StringOfOtherType", u"    ProxyServer    REG_EXPAND_SZ    %X%\r\n"_s, 0, {}},
        ParseCase{
            "NoProxyServerLine", kHeader + u"    ProxyOverride    REG_SZ    <local>\r\n"_s, 0, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// reg.exe's behaviour on the two values, enough for the controller's commands, plus commands
// that are made to fail.
class ScriptedRegistry {
 public:
  QMap<QString, QString> values;  // name -> "REG_DWORD 0x1" style type and data
  // Command lines that begin with one of these fail with the given output.
  QList<std::pair<QString, NetworkSetupResult>> failures;

  // Scripted failures are checked first, so they can override any command, and the first matching
  // prefix wins. The rest relies on argument positions: 0 is the verb, 3 the value name, 5 the
  // type and 7 the data.
  NetworkSetupResult answer(const test::FakeCommandRunner::Call& call) {
    const QString line = call.line();
    for (const auto& [prefix, result] : failures) {
      if (line.startsWith(prefix)) return result;
    }
    // The refresh succeeds without touching the values.
    if (call.program == u"powershell") return {true, {}, {}};
    const QStringList& a = call.arguments;
    // value() gives an empty string for an index past the end, so a shorter command cannot crash
    // the fake.
    const QString name = a.value(3);
    if (a.value(0) == u"query") {
      if (!values.contains(name)) {
        return {false, u"reg: Unable to find the specified registry value\r\n"_s, {}};
      }
      return {true, kHeader + u"    "_s + name + u"    "_s + values[name] + u"\r\n\r\n"_s, {}};
    }
    if (a.value(0) == u"add") {
      const QString type = a.value(5);
      // The data is stored in the form a query prints it: adding REG_DWORD 1 is kept as "REG_DWORD
      // 0x1". Only the prefix is added, with no conversion, which suits 0 and 1 because they read
      // the same in decimal and hex.
      values[name] =
          type == u"REG_DWORD" ? type + u"    0x"_s + a.value(7) : type + u"    "_s + a.value(7);
      return {true, u"reg: The operation completed successfully\r\n"_s, {}};
    }
    // remove() returns the number of entries it took out, so deleting an absent value falls
    // through to the failure below.
    if (a.value(0) == u"delete" && values.remove(name) > 0) {
      return {true, u"reg: The operation completed successfully\r\n"_s, {}};
    }
    return {false, u"reg: Unable to find the specified registry value\r\n"_s, {}};
  }
};

class WindowsSystemProxyTest : public testing::Test {
 protected:
  // The callback reads registry_ at the time of each call, so a test can change values or failures
  // between steps, even after a proxy has been made.
  WindowsSystemProxyTest()
      : runner_(std::make_shared<test::FakeCommandRunner>(
            [this](const auto& call) { return registry_.answer(call); })) {}

  // Every proxy shares the runner and the settings path. A second one therefore sees the registry
  // and saved snapshot left by the first, as a restarted client would.
  std::unique_ptr<WindowsSystemProxy> makeProxy() {
    return std::make_unique<WindowsSystemProxy>(runner_,
                                                SystemProxySnapshotStore(settings_.path()));
  }
  bool snapshotSaved() const {
    return SystemProxySnapshotStore(settings_.path()).load().has_value();
  }
  // Lists changes as "verb name data" and leaves queries out. A delete has no eighth argument, so
  // its entry ends in a space: "delete ProxyServer ".
  QStringList regWrites() const {
    QStringList writes;
    for (const auto& call : runner_->calls()) {
      if (call.program == u"reg" && call.arguments.value(0) != u"query") {
        writes.append(call.arguments.value(0) + u' ' + call.arguments.value(3) + u' ' +
                      call.arguments.value(7));
      }
    }
    return writes;
  }

  test::TempSettings settings_;
  ScriptedRegistry registry_;
  std::shared_ptr<test::FakeCommandRunner> runner_;
};

TEST_F(WindowsSystemProxyTest, EnableSavesBeforeWritingAndRestoreClearsOnce) {
  registry_.values = {{u"ProxyEnable"_s, u"REG_DWORD    0x1"_s},
                      {u"ProxyServer"_s, u"REG_SZ    http=10.0.0.1:8080"_s}};
  bool savedAtFirstWrite = false;
  // The hook looks at the saved settings while commands run; a check after enable has returned
  // could not tell whether saving or writing came first.
  runner_->setOnCall([&](const test::FakeCommandRunner::Call& call) {
    if (call.arguments.value(0) == u"add" && !savedAtFirstWrite)
      savedAtFirstWrite = snapshotSaved();
  });
  auto proxy = makeProxy();

  EXPECT_EQ(test::run(proxy->enable(u"127.0.0.1"_s, 7897)), std::nullopt);
  EXPECT_TRUE(savedAtFirstWrite);
  EXPECT_TRUE(proxy->applied());
  EXPECT_EQ(registry_.values[u"ProxyServer"_s], u"REG_SZ    "_s + kOurs);
  const auto& refresh = runner_->calls().back();
  EXPECT_EQ(refresh.program, u"powershell");
  EXPECT_EQ(refresh.arguments, (QStringList{u"-NoProfile"_s, u"-ExecutionPolicy"_s, u"Bypass"_s,
                                            u"-Command"_s, WindowsSystemProxy::kRefreshScript}));
  EXPECT_EQ(WindowsSystemProxy::kRefreshScript.count(u'\n'), 7);

  runner_->clear();
  test::run(proxy->restore());
  // The second restore must issue no command: the three calls counted below are two writes and one
  // refresh, all from the first.
  test::run(proxy->restore());
  EXPECT_EQ(regWrites(),
            (QStringList{u"add ProxyEnable 1"_s, u"add ProxyServer http=10.0.0.1:8080"_s}));
  EXPECT_EQ(runner_->calls().size(), 3);  // and one refresh
  EXPECT_FALSE(snapshotSaved());
  EXPECT_FALSE(proxy->applied());
}

TEST_F(WindowsSystemProxyTest, MissingRegExeGivesTheFirstWarningAndChangesNothing) {
  // A real run: there is no reg program on this system.
  WindowsSystemProxy proxy(std::make_shared<ProcessCommandRunner>(),
                           SystemProxySnapshotStore(settings_.path()));
  const std::optional<QString> warning = test::run(proxy.enable(u"127.0.0.1"_s, 7897));
  ASSERT_TRUE(warning);
  // Only the beginning is compared, because the text after "reg: " comes from the failed program
  // start.
  EXPECT_TRUE(warning->startsWith(u"sing-box 已启动，但 Windows 系统代理未能自动打开：reg: "_s))
      << warning->toStdString();
  EXPECT_FALSE(proxy.holdsSnapshot());
  EXPECT_FALSE(snapshotSaved());
}

TEST_F(WindowsSystemProxyTest, SilentFailedSwitchEndsWithTheFixedText) {
  // The prefix matches both writes but no query, so reading the earlier values still works. The
  // output is only blanks and the error text is empty, which forces the fallback message.
  registry_.failures = {{u"reg add"_s, NetworkSetupResult{false, u"  "_s, {}}}};
  auto proxy = makeProxy();
  EXPECT_EQ(
      test::run(proxy->enable(u"127.0.0.1"_s, 7897)),
      u"sing-box 已启动，但 Windows 系统代理未能自动打开：networksetup exited with an error"_s);
  EXPECT_FALSE(snapshotSaved());
  runner_->clear();
  // With no snapshot left after the failed switch, restore has nothing to put back and runs
  // nothing, not even a refresh.
  test::run(proxy->restore());
  EXPECT_TRUE(runner_->calls().isEmpty());
}

TEST_F(WindowsSystemProxyTest, FailedAddressWriteUndoesTheSwitch) {
  // Naming the value in the prefix lets the ProxyEnable write through and stops only the address.
  // The warning must take the trimmed error text, not "out".
  registry_.failures = {
      {u"reg add "_s + WindowsSystemProxy::kInternetSettingsKey + u" /v ProxyServer"_s,
       NetworkSetupResult{false, u"out"_s, u" Access is denied. \r\n"_s}}};
  auto proxy = makeProxy();
  EXPECT_EQ(test::run(proxy->enable(u"127.0.0.1"_s, 7897)),
            u"sing-box 已启动，但 Windows 系统代理地址写入失败：Access is denied."_s);
  // The user had neither value: ProxyEnable goes back to 0 and ProxyServer is deleted.
  EXPECT_EQ(regWrites(), (QStringList{u"add ProxyEnable 1"_s, u"add ProxyServer "_s + kOurs,
                                      u"add ProxyEnable 0"_s, u"delete ProxyServer "_s}));
  EXPECT_EQ(registry_.values, (QMap<QString, QString>{{u"ProxyEnable"_s, u"REG_DWORD    0x0"_s}}));
  EXPECT_FALSE(proxy->applied());
  // The undo's delete is itself answered with a failure, since ProxyServer was never stored, yet
  // the snapshot must still be dropped.
  EXPECT_FALSE(proxy->holdsSnapshot());
  EXPECT_FALSE(snapshotSaved());
}

TEST_F(WindowsSystemProxyTest, KilledClientIsPutRightByTheNextOne) {
  registry_.values = {{u"ProxyEnable"_s, u"REG_DWORD    0x0"_s},
                      {u"ProxyServer"_s, u"REG_SZ    corp:3128"_s}};
  auto killed = makeProxy();
  test::run(killed->enable(u"127.0.0.1"_s, 7897));
  killed.reset();  // never restored: the client was killed
  // Destroying the proxy does not restore anything, so the client's own address is still in the
  // registry.
  EXPECT_EQ(registry_.values[u"ProxyServer"_s], u"REG_SZ    "_s + kOurs);

  // A new client that connects again keeps the first run's snapshot, not its own address.
  auto next = makeProxy();
  test::run(next->enable(u"127.0.0.1"_s, 7897));
  test::run(next->restore());
  EXPECT_EQ(registry_.values,
            (QMap<QString, QString>{{u"ProxyEnable"_s, u"REG_DWORD    0x0"_s},
                                    {u"ProxyServer"_s, u"REG_SZ    corp:3128"_s}}));
  EXPECT_FALSE(snapshotSaved());
}

TEST_F(WindowsSystemProxyTest, FailedWriteBackKeepsTheSavedSnapshotForTheNextStart) {
  registry_.values = {{u"ProxyEnable"_s, u"REG_DWORD    0x1"_s},
                      {u"ProxyServer"_s, u"REG_SZ    corp:3128"_s}};
  auto proxy = makeProxy();
  test::run(proxy->enable(u"127.0.0.1"_s, 7897));
  // The short prefix "reg" fails queries, adds and deletes alike, while the powershell refresh
  // still succeeds.
  registry_.failures = {{u"reg"_s, NetworkSetupResult{false, {}, u"reg timed out"_s}}};
  test::run(proxy->restore());
  EXPECT_TRUE(snapshotSaved());

  registry_.failures.clear();
  // A new proxy has no snapshot in memory, so the values can only come from the saved one, which
  // is cleared once they are written back.
  test::run(makeProxy()->recoverPersistedSnapshot());
  EXPECT_EQ(registry_.values,
            (QMap<QString, QString>{{u"ProxyEnable"_s, u"REG_DWORD    0x1"_s},
                                    {u"ProxyServer"_s, u"REG_SZ    corp:3128"_s}}));
  EXPECT_FALSE(snapshotSaved());
}

TEST_F(WindowsSystemProxyTest, RecoveryLeavesSettingsTheUserChangedSince) {
  auto killed = makeProxy();
  test::run(killed->enable(u"127.0.0.1"_s, 7897));
  killed.reset();
  // ProxyServer no longer holds the client's address, which marks the setting as changed by
  // someone else. Recovery must then write nothing, and must also discard the snapshot so that a
  // later start does not apply it.
  registry_.values[u"ProxyServer"_s] = u"REG_SZ    other:1"_s;
  runner_->clear();
  test::run(makeProxy()->recoverPersistedSnapshot());
  EXPECT_TRUE(regWrites().isEmpty());
  EXPECT_FALSE(snapshotSaved());
}

}  // namespace
}  // namespace nimbo
