#include "system_proxy/gnome_system_proxy.h"

#include <array>
#include <utility>
#include "text/chinese_texts.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Keys are named "<child schema>.<key>" below org.gnome.system.proxy; "mode" lives in the
// parent schema itself. The snapshot keeps each value in gsettings' own printed form, so that
// writing it back gives exactly what was there.
constexpr std::array<std::string_view, 7> kKeys{
    "mode", "http.host", "http.port", "https.host", "https.port", "socks.host", "socks.port"};
constexpr std::array<std::string_view, 3> kSchemes{"http", "https", "socks"};

// gsettings' schema and key arguments for a key name.
QStringList schemaAndKey(const QString& name) {
  const qsizetype dot = name.indexOf(u'.');
  if (dot < 0) return {u"org.gnome.system.proxy"_s, name};
  return {u"org.gnome.system.proxy."_s + name.left(dot), name.mid(dot + 1)};
}

QString keyName(std::string_view key) {
  return QString::fromLatin1(key.data(), static_cast<qsizetype>(key.size()));
}

}  // namespace

GnomeSystemProxy::GnomeSystemProxy(std::shared_ptr<CommandRunner> runner,
                                   SystemProxySnapshotStore store)
    : SnapshotSystemProxy(u"gnome"_s,
                          runner ? std::move(runner) : std::make_shared<ProcessCommandRunner>(),
                          std::move(store)) {}

QString GnomeSystemProxy::modeLabel() const { return chinese::gnomeSystemProxyMode(); }

QString GnomeSystemProxy::gvariantString(const QString& text) {
  QString escaped = text;
  escaped.replace(u'\\', u"\\\\"_s).replace(u'\'', u"\\'"_s);
  return u'\'' + escaped + u'\'';
}

// Every argument of a co_await below is a named local: GCC 12 mishandles temporaries that live
// across a suspension.
QCoro::Task<NetworkSetupResult> GnomeSystemProxy::set(QString key, QString value) {
  QStringList arguments = QStringList{u"set"_s} + schemaAndKey(key) + QStringList{value};
  const QString program = u"gsettings"_s;
  co_return co_await runner().run(program, std::move(arguments));
}

QCoro::Task<SnapshotSystemProxy::Capture> GnomeSystemProxy::captureSettings() {
  Json settings = Json::object();
  for (const std::string_view key : kKeys) {
    QStringList arguments = QStringList{u"get"_s} + schemaAndKey(keyName(key));
    const QString program = u"gsettings"_s;
    const NetworkSetupResult result = co_await runner().run(program, std::move(arguments));
    if (!result.ok) co_return Capture{std::nullopt, result.message()};
    settings[std::string(key)] = result.standardOutput.trimmed().toStdString();
  }
  co_return Capture{std::move(settings), {}};
}

bool GnomeSystemProxy::pointsAt(const Json& settings, const QString& host, int port) const {
  return textOr(settings, "mode", {}) == u"'manual'" &&
         textOr(settings, "http.host", {}) == gvariantString(host) &&
         textOr(settings, "http.port", {}) == QString::number(port);
}

QCoro::Task<NetworkSetupResult> GnomeSystemProxy::switchOn() {
  const QString key = u"mode"_s;
  const QString value = u"'manual'"_s;
  co_return co_await set(key, value);
}

QCoro::Task<NetworkSetupResult> GnomeSystemProxy::writeAddress(QString host, int port) {
  NetworkSetupResult result;
  for (const std::string_view scheme : kSchemes) {
    const QString hostKey = keyName(scheme) + u".host"_s;
    const QString hostValue = gvariantString(host);
    const QString portKey = keyName(scheme) + u".port"_s;
    const QString portValue = QString::number(port);
    result = co_await set(hostKey, hostValue);
    if (!result.ok) co_return result;
    result = co_await set(portKey, portValue);
    if (!result.ok) co_return result;
  }
  co_return result;
}

QCoro::Task<bool> GnomeSystemProxy::writeBack(Json settings) {
  // Addresses first and the mode last, so no application sees the mode with the wrong address.
  bool allWritten = true;
  for (auto key = kKeys.rbegin(); key != kKeys.rend(); ++key) {
    const std::optional<QString> value = optionalText(settings, *key);
    if (!value) {
      allWritten = false;
      continue;
    }
    const QString name = keyName(*key);
    const NetworkSetupResult result = co_await set(name, *value);
    allWritten = allWritten && result.ok;
  }
  co_return allWritten;
}

QCoro::Task<> GnomeSystemProxy::refresh() {
  // Applications watch these keys themselves.
  co_return;
}

QString GnomeSystemProxy::switchFailedWarning(const QString& message) const {
  return chinese::systemProxyEnableFailed(message);
}

QString GnomeSystemProxy::addressFailedWarning(const QString& message) const {
  return chinese::systemProxyWriteFailed(message);
}

}  // namespace nimbo
