/*
 * Supplies the Windows wording: an empty replacement list, so AppText::message() goes on with the
 * text unchanged, and an introduction to the tunnel service in both languages.
 */
#include "text/platform_texts.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

const QList<TextForm>& platformTextForms() {
  static const QList<TextForm> none;
  return none;
}

QString tunnelServiceIntroChinese() {
  return u"TUN 模式需要安装 Nimbo 隧道服务(以系统权限接管网卡)。首次安装会弹出一次管理员授权。"_s;
}

QString tunnelServiceIntroEnglish() {
  return u"TUN mode needs the Nimbo tunnel service (it takes over the network adapter with system "
         u"rights). The first installation asks once for administrator approval."_s;
}

}  // namespace nimbo
