/*
 * Supplies the Linux wording for the tunnel: a list of replacements that AppText::message()
 * applies to a text, and an introduction to the service in Chinese and in English.
 */
#include "text/platform_texts.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

// The tunnel here is the systemd unit nimbo-tunnel.service, installed through pkexec; its core
// writes its log under /var/lib/nimbo-tunnel.
const QList<TextForm>& platformTextForms() {
  // AppText::message() applies these in list order before it looks for an English form. For a text
  // changed here, the form in messageForms() must therefore match the systemd wording, not the
  // Windows one.
  static const QList<TextForm> forms{
      {u"Windows Service TUN 模式"_s, u"systemd 隧道服务 TUN 模式"_s},
      {u"Windows TUN service 尚未安装或未随包注册。"_s, u"systemd 隧道服务尚未安装。"_s},
      {u"Nimbo Windows tunnel service is unavailable."_s,
       u"Nimbo tunnel service (systemd) is unavailable."_s},
      {u"Windows 隧道服务不可用："_s, u"systemd 隧道服务不可用："_s},
      {u"\n请在弹出的 UAC 提示中点击「是」，允许安装 Nimbo 隧道服务后重试。"_s,
       u"\n请在弹出的管理员授权提示中确认，允许安装 Nimbo 隧道服务后重试。"_s},
      {u"\n如日志提示缺少 wintun 请重新下载安装包；若为权限问题请以管理员身份运行。"_s,
       u"\n详情见 /var/lib/nimbo-tunnel/sing-box.log；若为权限问题请确认 nimbo-tunnel 服务以 root "
       u"运行。"_s},
  };
  return forms;
}

QString tunnelServiceIntroChinese() {
  return u"TUN 模式需要安装 Nimbo 隧道服务(systemd 系统服务,以 root 权限接管网卡)。首次安装会弹出一次管理员授权。"_s;
}

QString tunnelServiceIntroEnglish() {
  return u"TUN mode needs the Nimbo tunnel service (a systemd system service that takes over the "
         u"network adapter as root). The first installation asks once for administrator "
         u"approval."_s;
}

}  // namespace nimbo
