#include "system_proxy/login_start.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include "system_proxy/windows_system_proxy.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

namespace {

// A desktop entry's Exec argument: quoted, with the characters that the quoting rules and the
// field codes reserve escaped (a literal "%" is written "%%").
QString execArgument(const QString& text) {
  QString quoted = u"\""_s;
  for (const QChar c : text) {
    if (c == u'"' || c == u'`' || c == u'$' || c == u'\\') quoted += u'\\';
    if (c == u'%') quoted += u'%';
    quoted += c;
  }
  return quoted + u'"';
}

}  // namespace

XdgAutostart::XdgAutostart(QString configHome, QString program)
    : configHome_(std::move(configHome)), program_(std::move(program)) {}

QString XdgAutostart::entryPath() const {
  return configHome_ + u"/autostart/nimbo-client.desktop"_s;
}

QString XdgAutostart::entryText(const QString& program) {
  // The escapes of the Exec value are read after the string escapes of the whole value, so
  // every backslash of the quoted argument is doubled once more.
  QString exec = execArgument(program);
  exec.replace(u"\\"_s, u"\\\\"_s);
  return u"[Desktop Entry]\n"
         u"Type=Application\n"
         u"Name=Nimbo Client\n"
         u"Exec="_s +
         exec + u' ' + QString::fromUtf16(kStartHiddenFlag) +
         u"\n"
         u"Icon=nimbo-client\n"
         u"Terminal=false\n"
         u"X-GNOME-Autostart-enabled=true\n"_s;
}

QCoro::Task<bool> XdgAutostart::isEnabled() { co_return QFileInfo(entryPath()).isFile(); }

QCoro::Task<QString> XdgAutostart::setEnabled(bool enabled) {
  const QString path = entryPath();
  if (!enabled) {
    if (QFile::exists(path) && !QFile::remove(path)) {
      co_return u"cannot remove "_s + path;
    }
    co_return QString();
  }
  if (!QDir().mkpath(QFileInfo(path).absolutePath()))
    co_return u"cannot create the folder of "_s + path;
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly) || file.write(entryText(program_).toUtf8()) < 0 ||
      !file.commit()) {
    co_return u"cannot write "_s + path + u": "_s + file.errorString();
  }
  co_return QString();
}

const QString WindowsRunKey::kRunKey = u"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run"_s;
const QString WindowsRunKey::kValueName = u"NimboClient"_s;

WindowsRunKey::WindowsRunKey(std::shared_ptr<CommandRunner> runner, QString program)
    : runner_(std::move(runner)), program_(std::move(program)) {}

QString WindowsRunKey::commandLine(const QString& program) {
  return u"\""_s + QDir::toNativeSeparators(program) + u"\" "_s +
         QString::fromUtf16(kStartHiddenFlag);
}

QCoro::Task<bool> WindowsRunKey::isEnabled() {
  // The argument lists are built before the awaits: GCC 12 cannot take a braced list there.
  QStringList arguments{u"query"_s, kRunKey, u"/v"_s, kValueName};
  const NetworkSetupResult result = co_await runReg(*runner_, std::move(arguments));
  co_return result.ok;
}

QCoro::Task<QString> WindowsRunKey::setEnabled(bool enabled) {
  if (!enabled) {
    if (!co_await isEnabled()) co_return QString();
    QStringList arguments{u"delete"_s, kRunKey, u"/v"_s, kValueName, u"/f"_s};
    const NetworkSetupResult result = co_await runReg(*runner_, std::move(arguments));
    co_return result.ok ? QString() : result.message();
  }
  QStringList arguments{u"add"_s, kRunKey,     u"/v"_s, kValueName,
                        u"/t"_s,  u"REG_SZ"_s, u"/d"_s, commandLine(program_),
                        u"/f"_s};
  const NetworkSetupResult result = co_await runReg(*runner_, std::move(arguments));
  co_return result.ok ? QString() : result.message();
}

}  // namespace nimbo
