#include "system_proxy/unsupported_system_proxy.h"

#include <utility>

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

UnsupportedSystemProxy::UnsupportedSystemProxy(QString desktop) : desktop_(std::move(desktop)) {}

QCoro::Task<std::optional<QString>> UnsupportedSystemProxy::enable(QString host, int port) {
  const QString desktop = desktop_.isEmpty() ? u"未知"_s : desktop_;
  co_return u"sing-box 已启动，但当前桌面环境（"_s + desktop +
      u"）不支持自动设置系统代理：请手动将 HTTP/SOCKS 代理设为 "_s + host + u':' +
      QString::number(port);
}

QCoro::Task<> UnsupportedSystemProxy::restore() { co_return; }

QCoro::Task<> UnsupportedSystemProxy::recoverPersistedSnapshot() { co_return; }

QString UnsupportedSystemProxy::modeLabel() const { return u"本地代理模式"_s; }

}  // namespace nimbo
