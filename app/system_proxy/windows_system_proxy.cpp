/*
 * Reads and changes the user's proxy values by running reg.exe and parsing the text it prints. A
 * capture queries both values into a snapshot, which travels through the shared base class as JSON
 * and is turned back into a snapshot when it has to be compared or restored. Switching on, writing
 * the address and restoring use the same argument builders. The registry writes are announced to
 * running programs by a separate PowerShell call.
 */
#include "system_proxy/windows_system_proxy.h"

#include <QRegularExpression>
#include <utility>
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

QStringList queryArguments(const QString& value) {
  return {u"query"_s, WindowsSystemProxy::kInternetSettingsKey, u"/v"_s, value};
}

// /f overwrites an existing value without asking; without it reg would stop at a prompt. The same
// holds for the other write and the removal below.
QStringList proxyEnableWrite(bool enabled) {
  return {u"add"_s, WindowsSystemProxy::kInternetSettingsKey,
          u"/v"_s,  u"ProxyEnable"_s,
          u"/t"_s,  u"REG_DWORD"_s,
          u"/d"_s,  enabled ? u"1"_s : u"0"_s,
          u"/f"_s};
}

QStringList proxyServerWrite(const QString& address) {
  return {u"add"_s, WindowsSystemProxy::kInternetSettingsKey,
          u"/v"_s,  u"ProxyServer"_s,
          u"/t"_s,  u"REG_SZ"_s,
          u"/d"_s,  address,
          u"/f"_s};
}

QStringList proxyServerRemoval() {
  return {u"delete"_s, WindowsSystemProxy::kInternetSettingsKey, u"/v"_s, u"ProxyServer"_s,
          u"/f"_s};
}

}  // namespace

const QString WindowsSystemProxy::kInternetSettingsKey =
    u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings"_s;

// PowerShell ends the here-string only at a "@ that stands at the very start of a line, so the
// line breaks and the missing indentation are part of the syntax. Out-Null drops the printed
// results of the two calls.
const QString WindowsSystemProxy::kRefreshScript =
    u"$signature = @\"\n"
    "[DllImport(\"wininet.dll\", SetLastError = true)]\n"
    "public static extern bool InternetSetOption(IntPtr hInternet, int dwOption, IntPtr lpBuffer, "
    "int dwBufferLength);\n"
    "\"@\n"
    "$wininet = Add-Type -MemberDefinition $signature -Name WinInet -Namespace NimboClient "
    "-PassThru\n"
    "$wininet::InternetSetOption([IntPtr]::Zero, 39, [IntPtr]::Zero, 0) | Out-Null\n"
    "$wininet::InternetSetOption([IntPtr]::Zero, 37, [IntPtr]::Zero, 0) | Out-Null\n"_s;

// reg prints the number in hexadecimal: "ProxyEnable    REG_DWORD    0x1" gives 1. Digits that
// overflow 64 bits give 0, the same as no match.
quint64 parseRegDword(const QString& output) {
  static const QRegularExpression pattern(u"REG_DWORD\\s+0x([0-9a-fA-F]+)"_s);
  const QRegularExpressionMatch match = pattern.match(output);
  if (!match.hasMatch()) return 0;
  bool ok = false;
  const quint64 value = match.captured(1).toULongLong(&ok, 16);
  return ok ? value : 0;
}

QString parseRegString(const QString& output) {
  static const QRegularExpression pattern(u"REG_SZ\\s+(.+)$"_s);
  for (const QString& rawLine : output.split(u'\n')) {
    // Trimming removes reg's indentation, so that the name stands at the start, and the carriage
    // return that splitting at the line feed leaves behind.
    const QString line = rawLine.trimmed();
    if (!line.startsWith(u"ProxyServer")) continue;
    const QRegularExpressionMatch match = pattern.match(line);
    // The first ProxyServer line settles the result even when it holds no data. The pattern takes
    // the rest of the line, so an address text with spaces in it stays whole.
    return match.hasMatch() ? match.captured(1).trimmed() : QString();
  }
  return {};
}

// Every argument of a co_await below is a named local: GCC 12 mishandles temporaries that live
// across a suspension.
QCoro::Task<NetworkSetupResult> runReg(CommandRunner& runner, QStringList arguments) {
  const QString program = u"reg"_s;
  co_return co_await runner.run(program, std::move(arguments));
}

QCoro::Task<> refreshWindowsProxy(CommandRunner& runner) {
  QStringList arguments{u"-NoProfile"_s, u"-ExecutionPolicy"_s, u"Bypass"_s, u"-Command"_s,
                        WindowsSystemProxy::kRefreshScript};
  const QString program = u"powershell"_s;
  co_await runner.run(program, std::move(arguments));
}

QCoro::Task<WindowsProxySnapshot> WindowsProxySnapshot::capture(CommandRunner& runner) {
  // A missing value fails its query; it reads as off, which is what Windows assumes too.
  QStringList enableQuery = queryArguments(u"ProxyEnable"_s);
  QStringList serverQuery = queryArguments(u"ProxyServer"_s);
  const NetworkSetupResult enable = co_await runReg(runner, std::move(enableQuery));
  const NetworkSetupResult server = co_await runReg(runner, std::move(serverQuery));
  WindowsProxySnapshot snapshot;
  snapshot.proxyEnabled = parseRegDword(enable.standardOutput) != 0;
  snapshot.proxyServer = parseRegString(server.standardOutput);
  // An empty text counts as no value, so a restore removes ProxyServer instead of writing an empty
  // one.
  snapshot.hasProxyServer = server.ok && !snapshot.proxyServer.isEmpty();
  co_return snapshot;
}

// Both commands run even when the first fails, so that as much as possible of the user's settings
// comes back; the result covers the two together.
QCoro::Task<bool> WindowsProxySnapshot::restore(CommandRunner& runner) const {
  QStringList enableWrite = proxyEnableWrite(proxyEnabled);
  QStringList serverWrite = hasProxyServer ? proxyServerWrite(proxyServer) : proxyServerRemoval();
  const NetworkSetupResult enable = co_await runReg(runner, std::move(enableWrite));
  const NetworkSetupResult server = co_await runReg(runner, std::move(serverWrite));
  // Removing a value that is not there fails, yet leaves exactly the state wanted.
  co_return enable.ok && (server.ok || !hasProxyServer);
}

Json WindowsProxySnapshot::toJson() const {
  return Json{{"proxyEnabled", proxyEnabled},
              {"proxyServer", proxyServer.toStdString()},
              {"hasProxyServer", hasProxyServer}};
}

// Reads a saved record strictly: only a JSON true switches a flag on, so 1 or "true" reads as off.
// A record that claims a server but has no text for it is read as having none, which keeps restore
// from writing an empty address.
WindowsProxySnapshot WindowsProxySnapshot::fromJson(const Json& json) {
  WindowsProxySnapshot snapshot;
  snapshot.proxyEnabled = member(json, "proxyEnabled") == Json(true);
  snapshot.proxyServer = textOr(json, "proxyServer", {});
  snapshot.hasProxyServer =
      member(json, "hasProxyServer") == Json(true) && !snapshot.proxyServer.isEmpty();
  return snapshot;
}

// Without a runner the commands run as real processes. The name "windows" marks the saved records
// of this backend.
WindowsSystemProxy::WindowsSystemProxy(std::shared_ptr<CommandRunner> runner,
                                       SystemProxySnapshotStore store)
    : SnapshotSystemProxy(u"windows"_s,
                          runner ? std::move(runner) : std::make_shared<ProcessCommandRunner>(),
                          std::move(store)) {}

QString WindowsSystemProxy::modeLabel() const { return chinese::windowsSystemProxyMode(); }

QString WindowsSystemProxy::proxyServerText(const QString& host, int port) {
  const QString address = host + u':' + QString::number(port);
  return u"http="_s + address + u";https="_s + address + u";socks="_s + address;
}

// Hands back settings with an empty error in every case, because a failed query has already been
// read as off or as no server.
QCoro::Task<SnapshotSystemProxy::Capture> WindowsSystemProxy::captureSettings() {
  const WindowsProxySnapshot snapshot = co_await WindowsProxySnapshot::capture(runner());
  co_return Capture{snapshot.toJson(), {}};
}

bool WindowsSystemProxy::pointsAt(const Json& settings, const QString& host, int port) const {
  const WindowsProxySnapshot current = WindowsProxySnapshot::fromJson(settings);
  return current.proxyEnabled && current.proxyServer == proxyServerText(host, port);
}

// Changes ProxyEnable alone; until writeAddress has run, the ProxyServer value found before stays
// in place.
QCoro::Task<NetworkSetupResult> WindowsSystemProxy::switchOn() {
  QStringList arguments = proxyEnableWrite(true);
  co_return co_await runReg(runner(), std::move(arguments));
}

QCoro::Task<NetworkSetupResult> WindowsSystemProxy::writeAddress(QString host, int port) {
  QStringList arguments = proxyServerWrite(proxyServerText(host, port));
  co_return co_await runReg(runner(), std::move(arguments));
}

QCoro::Task<bool> WindowsSystemProxy::writeBack(Json settings) {
  // The snapshot has to be a named local: restore is a coroutine that works on it through a
  // pointer, so it must stay alive in this frame until the commands have ended.
  const WindowsProxySnapshot snapshot = WindowsProxySnapshot::fromJson(settings);
  co_return co_await snapshot.restore(runner());
}

QCoro::Task<> WindowsSystemProxy::refresh() { co_await refreshWindowsProxy(runner()); }

QString WindowsSystemProxy::switchFailedWarning(const QString& message) const {
  return chinese::windowsSystemProxyEnableFailed(message);
}

QString WindowsSystemProxy::addressFailedWarning(const QString& message) const {
  return chinese::windowsSystemProxyWriteFailed(message);
}

}  // namespace nimbo
