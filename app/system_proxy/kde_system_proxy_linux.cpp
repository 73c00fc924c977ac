/*
 * Reads and writes KDE's proxy entries by running the kreadconfig and kwriteconfig programs, one
 * run per key. The base class drives the order: it captures the settings, switches the type on,
 * writes the addresses and calls for a refresh, and later hands the captured settings to the
 * write-back. A key that was absent is captured as null, so that the write-back can delete it
 * instead of leaving an empty entry. The refresh only announces the change on the session bus and
 * has no effect on the stored values.
 */
#include "system_proxy/kde_system_proxy.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QProcessEnvironment>
#include <array>
#include <utility>
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

Q_LOGGING_CATEGORY(lcKdeProxy, "nimbo.system_proxy")

constexpr std::array<std::string_view, 4> kKeys{"ProxyType", "httpProxy", "httpsProxy",
                                                "socksProxy"};
// KIO's "manually specified proxy".
const QString kManualProxyType = u"1"_s;
// kreadconfig prints its --default for a missing key; this marks "absent" apart from "empty".
const QString kAbsent = u"<nimbo: absent>"_s;

QString keyName(std::string_view key) {
  return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

// Reading, writing and deleting share these arguments, so they all address the same file and
// group.
QStringList groupArguments(const QString& key) {
  return {u"--file"_s, u"kioslaverc"_s, u"--group"_s, u"Proxy Settings"_s, u"--key"_s, key};
}

// Without a session bus there is nobody to tell; connecting anyway could make the bus library
// launch a bus of its own.
bool sessionBusReachable() {
  // Either the address variable or a "bus" entry in the runtime folder is enough.
  const QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  if (!environment.value(u"DBUS_SESSION_BUS_ADDRESS"_s).isEmpty()) return true;
  const QString runtime = environment.value(u"XDG_RUNTIME_DIR"_s);
  return !runtime.isEmpty() && QFileInfo::exists(runtime + u"/bus"_s);
}

}  // namespace

// Versions of 6 and above use the "6" programs, and lower numbers the "5" ones. Both names come
// from the same test, so the reader and writer always match.
KdeSystemProxy::KdeSystemProxy(int frameworksVersion, std::shared_ptr<CommandRunner> runner,
                               SystemProxySnapshotStore store)
    : SnapshotSystemProxy(u"kde"_s,
                          runner ? std::move(runner) : std::make_shared<ProcessCommandRunner>(),
                          std::move(store)),
      readProgram_(u"kreadconfig"_s + QString::number(frameworksVersion >= 6 ? 6 : 5)),
      writeProgram_(u"kwriteconfig"_s + QString::number(frameworksVersion >= 6 ? 6 : 5)) {}

QString KdeSystemProxy::modeLabel() const { return chinese::kdeSystemProxyMode(); }

QString KdeSystemProxy::proxyEntry(const QString& scheme, const QString& host, int port) {
  return scheme + u"://"_s + host + u' ' + QString::number(port);
}

QCoro::Task<NetworkSetupResult> KdeSystemProxy::write(QString key, QString value) {
  // "--" ends the options: a stored value that begins with a dash stays a value.
  QStringList arguments = groupArguments(key) + QStringList{u"--"_s, value};
  co_return co_await runner().run(writeProgram_, std::move(arguments));
}

// Deleting takes the key out of the file, which is different from writing an empty value.
QCoro::Task<NetworkSetupResult> KdeSystemProxy::remove(QString key) {
  QStringList arguments = groupArguments(key) + QStringList{u"--delete"_s};
  co_return co_await runner().run(writeProgram_, std::move(arguments));
}

QCoro::Task<SnapshotSystemProxy::Capture> KdeSystemProxy::captureSettings() {
  Json settings = Json::object();
  for (const std::string_view key : kKeys) {
    QStringList arguments = groupArguments(keyName(key)) + QStringList{u"--default"_s, kAbsent};
    const NetworkSetupResult result = co_await runner().run(readProgram_, std::move(arguments));
    // One failed read gives up the whole capture; the base class then changes nothing, as a
    // partial snapshot could not be put back in full.
    if (!result.ok) co_return Capture{std::nullopt, result.message()};
    QString value = result.standardOutput;
    // Only the line end that the program adds is cut; trimming would also lose spaces that belong
    // to the value.
    if (value.endsWith(u'\n')) value.chop(1);
    settings[std::string(key)] = value == kAbsent ? Json() : Json(value.toStdString());
  }
  co_return Capture{std::move(settings), {}};
}

// The type and the HTTP entry decide; the HTTPS and SOCKS entries are not compared. A different
// port, such as 2081 against a stored 2080, is no match.
bool KdeSystemProxy::pointsAt(const Json& settings, const QString& host, int port) const {
  return textOr(settings, "ProxyType", {}) == kManualProxyType &&
         textOr(settings, "httpProxy", {}) == proxyEntry(u"http"_s, host, port);
}

// If this fails, the base class returns before it writes an address.
QCoro::Task<NetworkSetupResult> KdeSystemProxy::switchOn() {
  const QString key = u"ProxyType"_s;
  co_return co_await write(key, kManualProxyType);
}

// The first failure ends the writing and is returned; the base class then restores the snapshot,
// including entries already changed.
QCoro::Task<NetworkSetupResult> KdeSystemProxy::writeAddress(QString host, int port) {
  // Every argument of a co_await here is a named local: GCC 12 mishandles temporaries that live
  // across a suspension.
  const QString httpKey = u"httpProxy"_s;
  const QString httpsKey = u"httpsProxy"_s;
  const QString socksKey = u"socksProxy"_s;
  const QString httpEntry = proxyEntry(u"http"_s, host, port);
  const QString socksEntry = proxyEntry(u"socks"_s, host, port);
  NetworkSetupResult result = co_await write(httpKey, httpEntry);
  if (!result.ok) co_return result;
  result = co_await write(httpsKey, httpEntry);
  if (!result.ok) co_return result;
  co_return co_await write(socksKey, socksEntry);
}

QCoro::Task<bool> KdeSystemProxy::writeBack(Json settings) {
  // Addresses first and the proxy type last, so KIO never pairs the type with a wrong address.
  bool allWritten = true;
  // ProxyType is first in kKeys, so going backwards writes socksProxy, httpsProxy, httpProxy and
  // then ProxyType. Reordering the array would break this.
  for (auto key = kKeys.rbegin(); key != kKeys.rend(); ++key) {
    const QString name = keyName(*key);
    const std::optional<QString> value = optionalText(settings, *key);
    NetworkSetupResult result;
    if (value) {
      result = co_await write(name, *value);
    } else {
      result = co_await remove(name);
    }
    // A failure does not stop the loop, so the other keys are still put back. The false result
    // makes the base class keep its saved record for another try.
    allWritten = allWritten && result.ok;
  }
  co_return allWritten;
}

QCoro::Task<> KdeSystemProxy::refresh() {
  if (!sessionBusReachable()) co_return;
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) co_return;
  QDBusMessage signal = QDBusMessage::createSignal(u"/KIO/Scheduler"_s, u"org.kde.KIO.Scheduler"_s,
                                                   u"reparseSlaveConfiguration"_s);
  signal << QString();
  // A lost announcement is only logged, because the settings are already in the file.
  if (!bus.send(signal)) qCDebug(lcKdeProxy) << "Cannot announce the proxy change to KIO";
}

QString KdeSystemProxy::switchFailedWarning(const QString& message) const {
  return chinese::systemProxyEnableFailed(message);
}

QString KdeSystemProxy::addressFailedWarning(const QString& message) const {
  return chinese::systemProxyWriteFailed(message);
}

}  // namespace nimbo
