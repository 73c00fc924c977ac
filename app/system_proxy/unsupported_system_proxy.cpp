/*
 * Stands in where no proxy setting can be switched: enabling changes nothing and hands back a
 * warning that names the desktop and the local address.
 */
#include "system_proxy/unsupported_system_proxy.h"

#include <utility>
#include "text/chinese_texts.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

UnsupportedSystemProxy::UnsupportedSystemProxy(QString desktop) : desktop_(std::move(desktop)) {}

QCoro::Task<std::optional<QString>> UnsupportedSystemProxy::enable(QString host, int port) {
  const QString desktop = desktop_.isEmpty() ? chinese::unknown() : desktop_;
  co_return chinese::systemProxyUnsupported(desktop, host + u':' + QString::number(port));
}

// Enabling changed no setting, so there is nothing to put back, here or after an earlier run.
QCoro::Task<> UnsupportedSystemProxy::restore() { co_return; }

QCoro::Task<> UnsupportedSystemProxy::recoverPersistedSnapshot() { co_return; }

QString UnsupportedSystemProxy::modeLabel() const { return chinese::localProxyMode(); }

}  // namespace nimbo
