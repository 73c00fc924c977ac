// The English forms of the texts the client composes in Chinese below the screens: the
// controller's status messages and questions, the error texts, and what the core controllers,
// the node catalogue and the rule checks hand up. They are kept in Chinese where they are made
// (that is the client's first language, and the command line compares some of them), and turned
// into English only where they are shown.
//
// A form may hold %1 and %2 for the pieces that vary (an address, a device name, an error's own
// text). A piece is itself looked up again, because texts nest: a start failure carries the
// system proxy's complaint, a route detail carries the proxy's mode label.
#include <QHash>
#include <QList>
#include <QRegularExpression>
#include <algorithm>

#include "text/app_text.h"
#include "text/platform_texts.h"

namespace nimbo {
namespace {

using namespace Qt::Literals::StringLiterals;

// clang-format off
const QList<TextForm>& englishForms() {
  static const QList<TextForm> list{
      // Questions of the controller.
      {u"解绑设备"_s, u"Revoke device"_s},
      {u"确定解绑 %1？"_s, u"Revoke %1?"_s},
      {u"解绑当前设备会断开连接。之后可点击刷新重新绑定本机。"_s,
       u"Revoking this device disconnects it. Press Refresh afterwards to bind this computer again."_s},
      {u"取消"_s, u"Cancel"_s},
      {u"解绑"_s, u"Revoke"_s},
      {u"登录已过期"_s, u"Login expired"_s},
      {u"您的登录状态已过期，请退出登录后重新登录。"_s,
       u"Your login has expired. Log out and sign in again."_s},
      {u"稍后"_s, u"Later"_s},
      {u"退出登录"_s, u"Log out"_s},

      // Status messages of the controller.
      {u"当前设备已解绑。点击刷新可重新绑定本机。"_s,
       u"This device was revoked. Press Refresh to bind this computer again."_s},
      {u"设备已解绑。"_s, u"Device revoked."_s},
      {u"通知已标为已读"_s, u"Notification marked as read"_s},
      {u"通知链接无效"_s, u"The notification's link is not valid"_s},
      {u"无法打开通知链接，请稍后重试"_s, u"Could not open the notification's link. Try again later."_s},
      {u"无法打开套餐中心，请在浏览器访问 %1"_s,
       u"Could not open the plan center. Visit %1 in your browser."_s},
      {u"如果 SMTP 已配置，重置密码邮件会发送到 %1"_s,
       u"If e-mail delivery is set up, a password reset e-mail is on its way to %1"_s},
      {u"激活邮件已重新发送到 %1，请点击邮件中的链接激活后登录。"_s,
       u"Activation email resent to %1. Click the link, then sign in."_s},
      {u"设备数量已达到套餐上限。请在账号页解绑旧设备后点击刷新重新绑定本机。"_s,
       u"Your plan's device limit is reached. Revoke an old device on the Account tab, then press "
       u"Refresh to bind this computer."_s},
      {u"已由系统 VPN 开启"_s, u"Started by the system VPN"_s},
      {u"节点已切换"_s, u"Node switched"_s},
      {u"未连接"_s, u"Disconnected"_s},
      {u"连接中"_s, u"Connecting"_s},
      {u"已连接"_s, u"Connected"_s},

      // Error texts.
      {u"请求超时，无法连接到服务器。\n%1"_s, u"The request timed out; the server could not be reached.\n%1"_s},
      {u"无法连接到服务器。\n%1\n（%2）"_s, u"Could not connect to the server.\n%1\n(%2)"_s},
      {u"如果你本机开着 Clash / 代理 / VPN（尤其 TUN 模式），它可能拦截了到服务器的连接。\n请把 %1 加入代理的「直连」规则，或暂时关闭代理后重试。"_s,
       u"If Clash, another proxy or a VPN runs on this computer (in TUN mode especially), it may be "
       u"intercepting the connection to the server.\nAdd %1 to its direct rules, or turn it off for "
       u"a moment and try again."_s},
      {u"未找到 sing-box core。桌面端请先安装 sing-box，或用 SING_BOX_PATH 指向随包二进制。"_s,
       u"The sing-box core was not found. Install sing-box, or point SING_BOX_PATH at the bundled "
       u"program."_s},
      {u"未找到 sing-box core。桌面端请先安装 sing-box，或用 SING_BOX_PATH 指向随包二进制。\n（%1）"_s,
       u"The sing-box core was not found. Install sing-box, or point SING_BOX_PATH at the bundled "
       u"program.\n(%1)"_s},
      {u"sing-box core 不可用：%1"_s, u"The sing-box core cannot be used: %1"_s},
      {u"请检查 sing-box 程序"_s, u"check the sing-box program"_s},
      {u"sing-box 配置校验失败：%1"_s, u"The sing-box configuration check failed: %1"_s},
      {u"请检查节点配置"_s, u"check the node configuration"_s},
      {u"sing-box core 启动失败：%1"_s, u"The sing-box core failed to start: %1"_s},
      {u"请检查配置和系统权限"_s, u"check the configuration and the system permissions"_s},
      {u"Windows 隧道服务不可用：%1\n请在弹出的 UAC 提示中点击「是」，允许安装 Nimbo 隧道服务后重试。"_s,
       u"The Windows tunnel service is unavailable: %1\nClick \"Yes\" in the UAC prompt to allow "
       u"installing the Nimbo tunnel service, then try again."_s},
      {u"首次连接需要管理员权限安装隧道服务"_s,
       u"the first connection needs administrator rights to install the tunnel service"_s},
      {u"sing-box 隧道启动失败：%1\n如日志提示缺少 wintun 请重新下载安装包；若为权限问题请以管理员身份运行。"_s,
       u"The sing-box tunnel failed to start: %1\nIf the log says wintun is missing, download the "
       u"installer again; for a permission problem, run as administrator."_s},
      {u"代理核心错误：%1"_s, u"Proxy core error: %1"_s},
      {u"邮箱还没有激活，请先完成邮箱验证。"_s,
       u"Your email is not activated yet. Complete the email verification first."_s},
      {u"邮箱或密码不正确。"_s, u"Incorrect email or password."_s},
      {u"注册失败，请检查邮箱是否已被使用，或稍后重试。"_s,
       u"Registration failed. Check whether the email is already in use, or try again later."_s},
      {u"设备数量已达到套餐上限，请在用户中心解绑旧设备。"_s,
       u"Your plan's device limit is reached. Revoke an old device in the user center."_s},
      {u"套餐已到期，请续费后再连接。"_s, u"Your plan has expired. Renew it to connect."_s},
      {u"账号已被锁定，请联系客服处理。"_s, u"Your account is locked. Please contact support."_s},
      {u"套餐流量已用完，请续费或升级套餐。"_s,
       u"Your data allowance is used up. Renew or upgrade your plan."_s},
      {u"当前账号还没有可用套餐。"_s, u"This account has no plan yet."_s},
      {u"设备 token 无效，请退出后重新登录绑定。"_s,
       u"The device token is not valid. Log out and sign in again to bind this device."_s},
      {u"设备注册失败，登录可能已过期，请重新登录后重试。"_s,
       u"Device registration failed; your login may have expired. Sign in again and retry."_s},
      {u"当前没有可用节点。"_s, u"No nodes are available right now."_s},
      {u"请求失败：%1"_s, u"Request failed: %1"_s},

      // The tray menu.
      {u"显示主界面"_s, u"Show window"_s},
      {u"退出"_s, u"Quit"_s},

      // What the core controllers report.
      {u"%1模式 · %2"_s, u"%1 mode · %2"_s},
      {u"规则"_s, u"Rules"_s},
      {u"全局"_s, u"Global"_s},
      {u"本地代理模式"_s, u"Local proxy mode"_s},
      {u"GNOME 系统代理模式"_s, u"GNOME system proxy mode"_s},
      {u"KDE 系统代理模式"_s, u"KDE system proxy mode"_s},
      {u"Windows 系统代理模式"_s, u"Windows system proxy mode"_s},
      {u"Windows Service TUN 模式"_s, u"Windows Service TUN mode"_s},
      {u"systemd 隧道服务 TUN 模式"_s, u"systemd tunnel service TUN mode"_s},
      {u"sing-box 已启动，但系统代理未能自动打开：%1"_s,
       u"sing-box started, but the system proxy could not be switched on: %1"_s},
      {u"sing-box 已启动，但系统代理地址写入失败：%1"_s,
       u"sing-box started, but the system proxy address could not be written: %1"_s},
      {u"sing-box 已启动，但 Windows 系统代理未能自动打开：%1"_s,
       u"sing-box started, but the Windows system proxy could not be switched on: %1"_s},
      {u"sing-box 已启动，但 Windows 系统代理地址写入失败：%1"_s,
       u"sing-box started, but the Windows system proxy address could not be written: %1"_s},
      {u"sing-box 已启动，但当前桌面环境（%1）不支持自动设置系统代理：请手动将 HTTP/SOCKS 代理设为 %2"_s,
       u"sing-box started, but this desktop (%1) has no automatic system proxy setting: set the "
       u"HTTP/SOCKS proxy to %2 by hand"_s},
      {u"Windows TUN service 尚未安装或未随包注册。"_s,
       u"The Windows TUN service is not installed or not registered with this package."_s},
      {u"systemd 隧道服务尚未安装。"_s, u"The systemd tunnel service is not installed."_s},
      {u"systemd 隧道服务不可用：%1\n请在弹出的管理员授权提示中确认，允许安装 Nimbo 隧道服务后重试。"_s,
       u"The systemd tunnel service is unavailable: %1\nConfirm the administrator prompt to allow "
       u"installing the Nimbo tunnel service, then try again."_s},
      {u"sing-box 隧道启动失败：%1\n详情见 /var/lib/nimbo-tunnel/sing-box.log；若为权限问题请确认 "
       u"nimbo-tunnel 服务以 root 运行。"_s,
       u"The sing-box tunnel failed to start: %1\nSee /var/lib/nimbo-tunnel/sing-box.log; for a "
       u"permission problem, check that the nimbo-tunnel service runs as root."_s},
      {u"暂无桌面 TUN 日志。"_s, u"No TUN log yet."_s},
      {u"暂无 sing-box 运行日志。"_s, u"No sing-box log yet."_s},
      {u"未知"_s, u"unknown"_s},

      // Checks of a custom rule's value.
      {u"请输入规则内容"_s, u"Enter the rule's value"_s},
      {u"不能包含空格"_s, u"Must not contain spaces"_s},
      {u"请输入 CIDR，例如 8.8.8.0/24"_s, u"Enter a CIDR, for example 8.8.8.0/24"_s},
      {u"请输入有效域名"_s, u"Enter a valid domain"_s},

      // Labels of the stored choices and the node regions.
      {u"智能"_s, u"Smart"_s},
      {u"手动"_s, u"Manual"_s},
      {u"本地代理"_s, u"Local proxy"_s},
      {u"域名后缀"_s, u"Domain suffix"_s},
      {u"完整域名"_s, u"Full domain"_s},
      {u"代理"_s, u"Proxy"_s},
      {u"直连"_s, u"Direct"_s},
      {u"拦截"_s, u"Block"_s},
      {u"香港"_s, u"Hong Kong"_s},
      {u"台湾"_s, u"Taiwan"_s},
      {u"日本"_s, u"Japan"_s},
      {u"新加坡"_s, u"Singapore"_s},
      {u"洛杉矶"_s, u"Los Angeles"_s},
      {u"美国"_s, u"United States"_s},
      {u"AI 加速"_s, u"AI boost"_s},
  };
  return list;
}
// clang-format on

// A form with pieces, as a pattern over the whole text.
struct Pattern {
  QRegularExpression expression;
  QList<int> order;  // which %n each capture group is
  QString to;
  qsizetype fixedLength = 0;
};

const QRegularExpression& pieceMarker() {
  static const QRegularExpression marker(u"%([12])"_s);
  return marker;
}

// Rewrites whole texts by a list of forms; a text no form fits comes back as it is.
class Rewriter {
 public:
  explicit Rewriter(const QList<TextForm>& forms) {
    for (const TextForm& form : forms) {
      if (!form.from.contains(pieceMarker())) {
        exact_.insert(form.from, form.to);
        continue;
      }
      Pattern pattern;
      QString source = u"^"_s;
      qsizetype at = 0;
      for (auto it = pieceMarker().globalMatch(form.from); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        const QString fixed = form.from.mid(at, match.capturedStart() - at);
        source += QRegularExpression::escape(fixed) + u"(.*?)"_s;
        pattern.fixedLength += fixed.size();
        pattern.order.append(match.captured(1).toInt());
        at = match.capturedEnd();
      }
      source += QRegularExpression::escape(form.from.mid(at)) + u"$"_s;
      pattern.fixedLength += form.from.size() - at;
      pattern.expression =
          QRegularExpression(source, QRegularExpression::DotMatchesEverythingOption);
      pattern.to = form.to;
      patterns_.append(std::move(pattern));
    }
    // The most specific form first: a text that fits a long form and a short one is the long
    // one's.
    std::stable_sort(patterns_.begin(), patterns_.end(), [](const Pattern& a, const Pattern& b) {
      return a.fixedLength > b.fixedLength;
    });
  }

  // Pieces are rewritten too when nested, which they are a few levels deep at most; the bound
  // keeps a strange text from going round for long.
  QString rewrite(const QString& text, int depth = 0) const {
    if (const auto found = exact_.constFind(text); found != exact_.constEnd()) return *found;
    if (depth > 4) return text;
    for (const Pattern& pattern : patterns_) {
      const QRegularExpressionMatch match = pattern.expression.match(text);
      if (!match.hasMatch()) continue;
      QHash<int, QString> pieces;
      for (qsizetype i = 0; i < pattern.order.size(); ++i) {
        const QString piece = match.captured(static_cast<int>(i) + 1);
        pieces.insert(pattern.order.at(i), rewrite(piece, depth + 1));
      }
      // In one pass, so that a piece that itself holds "%2" stays as it is.
      QString result;
      qsizetype at = 0;
      for (auto it = pieceMarker().globalMatch(pattern.to); it.hasNext();) {
        const QRegularExpressionMatch found = it.next();
        result += pattern.to.mid(at, found.capturedStart() - at);
        result += pieces.value(found.captured(1).toInt());
        at = found.capturedEnd();
      }
      return result + pattern.to.mid(at);
    }
    return text;
  }

 private:
  QHash<QString, QString> exact_;
  QList<Pattern> patterns_;
};

}  // namespace

QString AppText::message(const QString& text) const {
  if (text.isEmpty()) return text;
  static const Rewriter english(englishForms());
  QString native = text;
  for (const TextForm& phrase : platformTextForms()) native.replace(phrase.from, phrase.to);
  return locale_ == AppLocale::en ? english.rewrite(native) : native;
}

QString AppText::tunnelServiceIntro() const {
  return pick(tunnelServiceIntroEnglish(), tunnelServiceIntroChinese());
}

}  // namespace nimbo
