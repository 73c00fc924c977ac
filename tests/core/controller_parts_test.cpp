// The pure parts of the core controllers: the error text form, the log buffer, where the core is
// looked for, and the choice of controller and system proxy backend.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "core/process_sing_box_controller.h"
#include "core/sing_box_controller.h"
#include "core/sing_box_core_exception.h"
#include "core/sing_box_factory.h"
#include "core/unavailable_tunnel_controller.h"
#include "nimbo/build_settings.h"
#include "support/qt_printers.h"
#include "support/task_runner.h"
#include "system_proxy/gnome_system_proxy.h"
#include "system_proxy/kde_system_proxy.h"
#include "system_proxy/unsupported_system_proxy.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Feeds fixed input to the helpers and factories around the core controllers and compares what
// comes back, without a core ever running. Text goes through stripAnsi and CoreLogBuffer, which
// turns raw bytes from two streams into one capped log. The factory tests check the concrete type
// by dynamic_cast, because the factories return base pointers. The desktop backend is chosen from
// XDG_CURRENT_DESKTOP, which belongs to the whole process, so the test that changes it has to put
// it back.
TEST(SingBoxCoreException, TextFormIsCodeAndDetail) {
  EXPECT_STREQ(SingBoxCoreException(u"sing_box_start_failed"_s, u"exit code 1"_s).what(),
               "sing_box_start_failed: exit code 1");
  EXPECT_STREQ(SingBoxCoreException(u"no_candidate_nodes"_s).what(), "no_candidate_nodes");
}

// The inputs cover a bare reset without digits, parameters joined by a semicolon and a private
// sequence with a question mark. "[0000]" has no escape character before it and has to stay. The
// result is also trimmed at both ends.
TEST(StripAnsi, RemovesColourAndControlSequences) {
  EXPECT_EQ(stripAnsi(u"\x1B[31mFATAL\x1B[0m[0000] decode config: \x1B[1;4munknown\x1B[m \n"_s),
            u"FATAL[0000] decode config: unknown");
  EXPECT_EQ(stripAnsi(u"\x1B[2K\x1B[?25lplain"_s), u"plain");
  EXPECT_EQ(stripAnsi(u"  no escapes  "_s), u"no escapes");
}

TEST(CoreLogBuffer, KeepsTheFirstLinesUpToTheCap) {
  CoreLogBuffer buffer;
  // 100 lines of 99 characters and a line feed, fed in uneven pieces across both streams.
  QByteArray output;
  for (int line = 0; line < 100; ++line) {
    output +=
        QByteArray(98, static_cast<char>('a' + line % 26)) + QByteArray::number(line % 10) + '\n';
  }
  // 37 does not divide the 100 bytes of a line, so line ends fall inside pieces and the buffer has
  // to carry an unfinished line from one feed to the next.
  for (qsizetype at = 0; at < output.size(); at += 37) {
    buffer.feed(CoreLogBuffer::Stream::error, output.mid(at, 37));
    // An empty feed on the other stream must neither add a line nor disturb the one half read.
    buffer.feed(CoreLogBuffer::Stream::output, "");
  }
  // Lines are added while fewer than 6000 characters are held: the 60th line reaches 6000.
  EXPECT_EQ(buffer.text().size(), 6000);
  // The 60th line has index 59: 59 % 26 is 7, which gives 'h', and 59 % 10 gives the 9.
  EXPECT_TRUE(buffer.text().endsWith(QString(98, u'h') + u"9\n"_s));
  EXPECT_TRUE(buffer.full());
}

// Lines appear in the order they are completed: "out " waits while the error line ends first. The
// finish call supplies the line feed that "two" lacks, the carriage return is dropped, and each
// invalid byte becomes one replacement character.
TEST(CoreLogBuffer, SplitsStreamsSeparatelyAndDecodesLeniently) {
  CoreLogBuffer buffer;
  buffer.feed(CoreLogBuffer::Stream::output, "out one\r\nout ");
  buffer.feed(CoreLogBuffer::Stream::error, "err \xff\xfe one\n");
  buffer.feed(CoreLogBuffer::Stream::output, "two");
  buffer.finish(CoreLogBuffer::Stream::output);
  EXPECT_EQ(buffer.text(), u"out one\nerr \uFFFD\uFFFD one\nout two\n"_s);
}

TEST(CoreLogBuffer, CutsEndlessLines) {
  CoreLogBuffer buffer;
  // A million bytes without a line feed: the rest of the line is thrown away, yet the line after
  // it is still taken.
  for (int i = 0; i < 1000; ++i) buffer.feed(CoreLogBuffer::Stream::output, QByteArray(1000, 'x'));
  buffer.feed(CoreLogBuffer::Stream::output, "\nnext\n");
  EXPECT_EQ(buffer.text(), QString(CoreLogBuffer::kMaxLineBytes, u'x') + u"\nnext\n"_s);
}

TEST(BundledBinaryCandidates, PackagedPlacesInOrder) {
  const QString r = u"vendor/sing-box/"_s + currentTargetDirectory() + u'/' + coreProgramName();
  // All three places are expected whether or not they exist. The last two are siblings of the
  // program's folder, so its last part "bin" is replaced.
  EXPECT_EQ(bundledBinaryCandidates(u"/opt/nimbo/bin"_s),
            (QStringList{u"/opt/nimbo/bin/"_s + r, u"/opt/nimbo/Resources/"_s + r,
                         u"/opt/nimbo/share/nimbo-client/"_s + r}));
}

struct DesktopCase {
  const char* name;
  QString desktop;
  LinuxProxyBackend expected;
};

void PrintTo(const DesktopCase& c, std::ostream* out) { *out << c.name; }

class LinuxProxyBackendFor : public testing::TestWithParam<DesktopCase> {};

TEST_P(LinuxProxyBackendFor, PicksByCurrentDesktop) {
  EXPECT_EQ(linuxProxyBackendFor(GetParam().desktop), GetParam().expected);
}

// The variable may hold a list split by colons, so "ubuntu:GNOME" has to match on one entry. Each
// case name becomes part of a test name, so it must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Desktops, LinuxProxyBackendFor,
    testing::Values(DesktopCase{"Gnome", u"GNOME"_s, LinuxProxyBackend::gnome},
                    DesktopCase{"UbuntuGnome", u"ubuntu:GNOME"_s, LinuxProxyBackend::gnome},
                    DesktopCase{"Cinnamon", u"X-Cinnamon"_s, LinuxProxyBackend::gnome},
                    DesktopCase{"Mate", u"MATE"_s, LinuxProxyBackend::gnome},
                    DesktopCase{"Kde", u"KDE"_s, LinuxProxyBackend::kde},
                    DesktopCase{"Xfce", u"XFCE"_s, LinuxProxyBackend::none},
                    DesktopCase{"Unset", QString(), LinuxProxyBackend::none}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateDesktopSystemProxy, FollowsTheCurrentDesktop) {
  const QByteArray saved = qgetenv("XDG_CURRENT_DESKTOP");
  qputenv("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
  EXPECT_NE(dynamic_cast<GnomeSystemProxy*>(createDesktopSystemProxy().get()), nullptr);
  qputenv("XDG_CURRENT_DESKTOP", "KDE");
  EXPECT_NE(dynamic_cast<KdeSystemProxy*>(createDesktopSystemProxy().get()), nullptr);
  qputenv("XDG_CURRENT_DESKTOP", "XFCE");
  const auto unsupported = createDesktopSystemProxy();
  ASSERT_NE(dynamic_cast<UnsupportedSystemProxy*>(unsupported.get()), nullptr);
  EXPECT_EQ(unsupported->modeLabel(), u"本地代理模式");
  // A null array means the variable was not set at all, which differs from set but empty, so it is
  // removed again instead of being set to nothing.
  if (saved.isNull()) {
    qunsetenv("XDG_CURRENT_DESKTOP");
  } else {
    qputenv("XDG_CURRENT_DESKTOP", saved);
  }
}

TEST(ControllerFactories, ModeChoosesTheController) {
  const auto first = createSingBoxController();
  const auto second = createPlatformSingBoxController(ConnectionMode::localProxy);
  ASSERT_NE(dynamic_cast<ProcessSingBoxController*>(first.get()), nullptr);
  ASSERT_NE(dynamic_cast<ProcessSingBoxController*>(second.get()), nullptr);
  EXPECT_NE(first.get(), second.get());
  EXPECT_EQ(first->recentLogs(), u"暂无 sing-box 运行日志。");
  EXPECT_EQ(test::run(first->probeNativeStatus()), NativeTunnelState::disconnected);
  test::run(first->stop());  // idle: nothing to restore, kill or delete

  const auto tunnel = createPlatformSingBoxController(ConnectionMode::nativeTunnel);
  ASSERT_NE(dynamic_cast<UnavailableTunnelController*>(tunnel.get()), nullptr);

  bool madeByRunner = false;
  SingBoxControllerOptions options;
  // The hook replaces the built-in choice for the tunnel mode. The flag is captured by reference
  // and read right after the call, so the hook has to run inside the factory.
  options.nativeTunnelController = [&madeByRunner] {
    madeByRunner = true;
    return std::make_unique<UnavailableTunnelController>();
  };
  createSingBoxController(ConnectionMode::nativeTunnel, options);
  EXPECT_TRUE(madeByRunner);
}

TEST(UnavailableTunnelController, BehavesAsARunnerWithoutChannel) {
  UnavailableTunnelController controller;
  const Json nodes = Json::parse(R"({"outbounds": [{"type": "vmess", "tag": "HK-01"}]})");
  EXPECT_EQ(controller.recentLogs(), u"暂无桌面 TUN 日志。");
  try {
    test::run(controller.start(nodes, u"HK-01"_s));
    // Reached only when start does not throw; an exception of another type passes the handler and
    // fails the test as well.
    FAIL() << "start succeeded";
  } catch (const SingBoxCoreException& error) {
    EXPECT_EQ(error.code(), u"commercial_tun_unavailable");
    EXPECT_EQ(error.detail(), u"Windows TUN service 尚未安装或未随包注册。"_s);
  }
  // The detail of the failed start has replaced the placeholder text of the log.
  EXPECT_EQ(controller.recentLogs(), u"Windows TUN service 尚未安装或未随包注册。");
  test::run(controller.stop());
  EXPECT_EQ(test::run(controller.diagnose()),
            (SingBoxDiagnostics{false, u"Windows TUN service channel is not registered."_s}));
  // No value, unlike the idle process controller above, which answers disconnected.
  EXPECT_EQ(test::run(controller.probeNativeStatus()), std::nullopt);
}

}  // namespace
}  // namespace nimbo
