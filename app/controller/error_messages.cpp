#include "controller/error_messages.h"

#include "core/sing_box_core_exception.h"
#include "nimbo/build_settings.h"
#include "service_api/errors.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// Another proxy program on the same computer commonly intercepts the requests to the service;
// the advice names the domain the user should exempt from it.
QString proxyAdvice() {
  const auto domain = QString::fromUtf8(build::kServiceDomain.data(),
                                        static_cast<qsizetype>(build::kServiceDomain.size()));
  return u"如果你本机开着 Clash / 代理 / VPN（尤其 TUN 模式），它可能拦截了到服务器的连接。\n请把 "_s +
         domain + u" 加入代理的「直连」规则，或暂时关闭代理后重试。"_s;
}

QString connectionFailure(const QString& cause) {
  return u"无法连接到服务器。\n"_s + proxyAdvice() + u"\n（"_s + cause + u"）"_s;
}

QString detailOr(const SingBoxCoreException& error, const QString& fallback) {
  // An empty detail tells the user nothing, so it gets the advice as well.
  return error.detail() && !error.detail()->isEmpty() ? *error.detail() : fallback;
}

QString coreErrorText(const SingBoxCoreException& error) {
  const QString& code = error.code();
  if (code == u"sing_box_binary_not_found") {
    QString text =
        u"未找到 sing-box core。桌面端请先安装 sing-box，或用 SING_BOX_PATH 指向随包二进制。"_s;
    if (error.detail() && !error.detail()->isEmpty()) text += u"\n（"_s + *error.detail() + u"）"_s;
    return text;
  }
  if (code == u"sing_box_binary_unusable") {
    return u"sing-box core 不可用："_s + detailOr(error, u"请检查 sing-box 程序"_s);
  }
  if (code == u"sing_box_config_invalid") {
    return u"sing-box 配置校验失败："_s + detailOr(error, u"请检查节点配置"_s);
  }
  if (code == u"sing_box_start_failed") {
    return u"sing-box core 启动失败："_s + detailOr(error, u"请检查配置和系统权限"_s);
  }
  if (code == u"windows_tunnel_service_unavailable") {
    return u"Windows 隧道服务不可用："_s +
           detailOr(error, u"首次连接需要管理员权限安装隧道服务"_s) +
           u"\n请在弹出的 UAC 提示中点击「是」，允许安装 Nimbo 隧道服务后重试。"_s;
  }
  if (code == u"windows_tunnel_start_failed") {
    return u"sing-box 隧道启动失败："_s + detailOr(error, u"请检查节点配置"_s) +
           u"\n如日志提示缺少 wintun 请重新下载安装包；若为权限问题请以管理员身份运行。"_s;
  }
  QString text = u"代理核心错误："_s + code;
  if (error.detail() && !error.detail()->isEmpty()) text += u'\n' + *error.detail();
  return text;
}

QString apiErrorText(const ApiException& error) {
  struct Known {
    QStringView code;
    QStringView text;
  };
  static constexpr Known kKnown[] = {
      {u"email_not_verified", u"邮箱还没有激活，请先完成邮箱验证。"},
      {u"invalid_credentials", u"邮箱或密码不正确。"},
      {u"registration_failed", u"注册失败，请检查邮箱是否已被使用，或稍后重试。"},
      {u"device_limited", u"设备数量已达到套餐上限，请在用户中心解绑旧设备。"},
      {u"expired", u"套餐已到期，请续费后再连接。"},
      {u"locked", u"账号已被锁定，请联系客服处理。"},
      {u"traffic_exceeded", u"套餐流量已用完，请续费或升级套餐。"},
      {u"no_subscription", u"当前账号还没有可用套餐。"},
      {u"invalid_device", u"设备 token 无效，请退出后重新登录绑定。"},
      {u"invalid_device_registration", u"设备注册失败，登录可能已过期，请重新登录后重试。"},
      {u"no_active_nodes", u"当前没有可用节点。"},
  };
  for (const Known& known : kKnown) {
    if (error.error() == known.code) return known.text.toString();
  }
  return u"请求失败："_s + error.error();
}

}  // namespace

QString humanizeError(const std::exception& error) {
  if (dynamic_cast<const RequestTimeout*>(&error) != nullptr) {
    return u"请求超时，无法连接到服务器。\n"_s + proxyAdvice();
  }
  if (const auto* core = dynamic_cast<const SingBoxCoreException*>(&error)) {
    return coreErrorText(*core);
  }
  if (const auto* api = dynamic_cast<const ApiException*>(&error)) return apiErrorText(*api);
  return connectionFailure(QString::fromUtf8(error.what()));
}

QString humanizeError(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return humanizeError(e);
  } catch (...) {
  }
  return connectionFailure(u"unknown error"_s);
}

bool isSessionExpiredError(const std::exception& error) {
  const auto* api = dynamic_cast<const ApiException*>(&error);
  return api != nullptr && api->error() == u"session_expired";
}

bool isSessionExpiredError(const std::exception_ptr& error) {
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return isSessionExpiredError(e);
  } catch (...) {
  }
  return false;
}

}  // namespace nimbo
