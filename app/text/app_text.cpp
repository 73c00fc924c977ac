#include "text/app_text.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

// Plain entries.

QString AppText::login() const { return pick(u"Log in"_s, u"登录"_s); }
QString AppText::registerText() const { return pick(u"Register"_s, u"注册"_s); }
QString AppText::loginClient() const { return pick(u"Log in to client"_s, u"登录客户端"_s); }
QString AppText::createAccount() const { return pick(u"Create account"_s, u"创建账号"_s); }
QString AppText::loginIntro() const {
  return pick(u"Sign in with your email. This device will be bound to your current plan."_s,
              u"使用邮箱账号登录，设备会自动绑定到当前套餐。"_s);
}
QString AppText::registerIntro() const {
  return pick(
      u"Register with email, activate via the emailed link, then sign in to get your 1-day trial."_s,
      u"使用邮箱注册。注册后请打开邮箱点击激活链接，激活并登录后自动发放 1 天试用。"_s);
}
QString AppText::email() const { return pick(u"Email"_s, u"邮箱"_s); }
QString AppText::password() const { return pick(u"Password"_s, u"密码"_s); }
QString AppText::confirmPassword() const { return pick(u"Confirm password"_s, u"确认密码"_s); }
QString AppText::referralCode() const {
  return pick(u"Referral code (optional)"_s, u"邀请码（选填）"_s);
}
QString AppText::referralHint() const {
  return pick(u"Enter a referral code for rewards"_s, u"填写邀请码，双方都得奖励"_s);
}
QString AppText::loginAndBind() const {
  return pick(u"Log in and bind device"_s, u"登录并绑定设备"_s);
}
QString AppText::registerAndVerify() const {
  return pick(u"Create account and start trial"_s, u"创建账号并领取试用"_s);
}
QString AppText::backToLogin() const {
  return pick(u"Already have an account? Back to login"_s, u"已有账号，返回登录"_s);
}
QString AppText::resendVerification() const {
  return pick(u"Resend verification email"_s, u"重发验证邮件"_s);
}
QString AppText::forgotPassword() const { return pick(u"Forgot password"_s, u"找回密码"_s); }
QString AppText::emailRequired() const { return pick(u"Enter a valid email"_s, u"请输入邮箱"_s); }
QString AppText::passwordMin() const {
  return pick(u"Password must be at least 8 characters"_s, u"密码至少 8 位"_s);
}
QString AppText::confirmPasswordRequired() const {
  return pick(u"Enter the password again"_s, u"请再次输入密码"_s);
}
QString AppText::passwordMismatch() const {
  return pick(u"Passwords do not match"_s, u"两次密码不一致"_s);
}

QString AppText::brandIntro() const {
  return pick(u"A stable, secure connection for AI tools and everyday browsing."_s,
              u"为 AI 工具和日常上网提供稳定、安全的加速连接。"_s);
}
QString AppText::permission() const { return pick(u"Access"_s, u"权限"_s); }
QString AppText::serverSide() const { return pick(u"Server"_s, u"服务端"_s); }
QString AppText::mode() const { return pick(u"Mode"_s, u"模式"_s); }
QString AppText::nodeSwitching() const { return pick(u"Node switching"_s, u"节点切换"_s); }
QString AppText::deviceBinding() const { return pick(u"Device binding"_s, u"设备绑定"_s); }

QString AppText::connectTab() const { return pick(u"Connect"_s, u"连接"_s); }
QString AppText::accountTab() const { return pick(u"Account"_s, u"账号"_s); }
QString AppText::notificationsTab() const { return pick(u"Notifications"_s, u"通知"_s); }
QString AppText::settingsTab() const { return pick(u"Settings"_s, u"设置"_s); }
QString AppText::refresh() const { return pick(u"Refresh"_s, u"刷新"_s); }

QString AppText::connection() const { return pick(u"Connection"_s, u"连接"_s); }
QString AppText::route() const { return pick(u"Route"_s, u"路由"_s); }
QString AppText::line() const { return pick(u"Line"_s, u"线路"_s); }
QString AppText::smartLine() const { return pick(u"Smart route"_s, u"智能线路"_s); }
QString AppText::notSelected() const { return pick(u"Not selected"_s, u"未选择"_s); }
QString AppText::readyToConnect() const { return pick(u"Ready to connect"_s, u"通道待开启"_s); }
QString AppText::connecting() const { return pick(u"Connecting"_s, u"正在建立连接"_s); }
QString AppText::tunnelRunning() const { return pick(u"Tunnel is running"_s, u"通道运行中"_s); }
QString AppText::accountUnavailable() const {
  return pick(u"Account status unavailable"_s, u"账号状态不可用"_s);
}
QString AppText::smartNode() const { return pick(u"Smart line"_s, u"智能线路"_s); }
QString AppText::smartNodeSubtitle() const {
  return pick(u"Automatically selects an available low-latency node"_s,
              u"自动选择低延迟可用节点"_s);
}
QString AppText::testingLatency() const { return pick(u"Testing"_s, u"测速中"_s); }
QString AppText::latencyUnavailable() const { return pick(u"Timed out"_s, u"测试超时"_s); }
QString AppText::nodes() const { return pick(u"Lines"_s, u"线路"_s); }
QString AppText::manualNodes() const { return pick(u"Manual nodes"_s, u"手动节点"_s); }
QString AppText::hideManualNodes() const { return pick(u"Hide manual nodes"_s, u"收起手动节点"_s); }
QString AppText::nodeEmpty() const {
  return pick(u"Available lines will appear after signing in and refreshing."_s,
              u"登录并刷新后会显示当前套餐可用线路"_s);
}
QString AppText::pendingFetch() const { return pick(u"Pending"_s, u"待拉取"_s); }

QString AppText::signedInUser() const { return pick(u"Signed-in user"_s, u"已登录用户"_s); }
QString AppText::loading() const { return pick(u"Loading"_s, u"读取中"_s); }
QString AppText::traffic() const { return pick(u"Traffic"_s, u"流量"_s); }
QString AppText::expiresAt() const { return pick(u"Expires"_s, u"到期"_s); }
QString AppText::deviceLimit() const { return pick(u"Device limit"_s, u"设备上限"_s); }
QString AppText::deviceId() const { return pick(u"Device ID"_s, u"设备 ID"_s); }
QString AppText::logout() const { return pick(u"Log out"_s, u"退出登录"_s); }
QString AppText::orderHistory() const { return pick(u"Order history"_s, u"订单记录"_s); }
QString AppText::referralTitle() const { return pick(u"Invite friends"_s, u"邀请好友"_s); }
QString AppText::referralDescription() const {
  return pick(
      u"For every valid new user, both of you receive 5 Basic days. Rewards keep stacking."_s,
      u"每邀请 1 位真实新用户完成有效使用，双方各得 5 天 Basic，奖励可持续叠加。"_s);
}
QString AppText::myReferralCode() const { return pick(u"My referral code"_s, u"我的邀请码"_s); }
QString AppText::copyReferralCode() const { return pick(u"Copy code"_s, u"复制邀请码"_s); }
QString AppText::copyReferralLink() const { return pick(u"Copy invite link"_s, u"复制邀请链接"_s); }
QString AppText::referralCodeCopied() const {
  return pick(u"Referral code copied"_s, u"邀请码已复制"_s);
}
QString AppText::referralLinkCopied() const {
  return pick(u"Invite link copied"_s, u"邀请链接已复制"_s);
}
QString AppText::boundDevices() const { return pick(u"Bound devices"_s, u"已绑定设备"_s); }
QString AppText::noDevices() const { return pick(u"No device information"_s, u"暂无设备信息"_s); }
QString AppText::revokeDevice() const { return pick(u"Revoke device"_s, u"解绑设备"_s); }

QString AppText::notificationCenter() const { return pick(u"Notifications"_s, u"通知中心"_s); }
QString AppText::allRead() const { return pick(u"All read"_s, u"全部已读"_s); }
QString AppText::noNotifications() const { return pick(u"No notifications"_s, u"暂无通知"_s); }
QString AppText::read() const { return pick(u"Read"_s, u"已读"_s); }
QString AppText::unread() const { return pick(u"Unread"_s, u"未读"_s); }
QString AppText::markRead() const { return pick(u"Mark as read"_s, u"标为已读"_s); }
QString AppText::openNotificationAction() const { return pick(u"Open"_s, u"打开"_s); }

QString AppText::version() const { return pick(u"Version"_s, u"版本"_s); }
QString AppText::service() const { return pick(u"Service"_s, u"服务"_s); }
QString AppText::builtInService() const {
  return pick(u"Using the built-in service endpoint"_s, u"已使用内置服务地址"_s);
}
QString AppText::proxyCore() const { return pick(u"Proxy core"_s, u"代理核心"_s); }
QString AppText::language() const { return pick(u"Language"_s, u"语言"_s); }
QString AppText::connectionMode() const { return pick(u"Connection mode"_s, u"连接模式"_s); }

QString AppText::billingOpenPlans() const { return pick(u"View plans"_s, u"查看并购买套餐"_s); }
QString AppText::billingLater() const { return pick(u"Later"_s, u"稍后"_s); }

// Entries with arguments.

QString AppText::connectionStatus(TunnelStatus status) const {
  switch (status) {
    case TunnelStatus::connected:
      return pick(u"Connected"_s, u"已连接"_s);
    case TunnelStatus::connecting:
      return pick(u"Connecting"_s, u"连接中"_s);
    case TunnelStatus::disconnected:
      break;
  }
  return pick(u"Disconnected"_s, u"未连接"_s);
}

QString AppText::routingMode(RoutingMode mode) const {
  if (mode == RoutingMode::global) return pick(u"Global"_s, u"全局"_s);
  return pick(u"Rules"_s, u"规则"_s);
}

QString AppText::routeModeDetail(RoutingMode mode, const QString& detail) const {
  // The detail is the core controller's mode label, written in Chinese at its source.
  return routingMode(mode) + pick(u" mode · "_s, u"模式 · "_s) + message(detail);
}

QString AppText::connectionModeLabel(ConnectionMode mode) const {
  // The tunnel mode keeps its technical name in both languages.
  if (mode == ConnectionMode::nativeTunnel) return u"TUN"_s;
  return pick(u"Local proxy"_s, u"本地代理"_s);
}

QString AppText::customRulesCount(int count) const {
  return QString::number(count) + pick(u" custom rules"_s, u" 条自定义规则"_s);
}

QString AppText::devicesCount(int count) const {
  return QString::number(count) + pick(u" devices"_s, u" 台"_s);
}

QString AppText::unreadCount(int count) const {
  return QString::number(count) + pick(u" unread"_s, u" 条未读"_s);
}

QString AppText::nodesCount(int count) const {
  return QString::number(count) + pick(u" nodes"_s, u" 个节点"_s);
}

QString AppText::manualNodeSelector(int count) const {
  return pick(u"Advanced manual selection · "_s, u"高级手动选择 · "_s) + nodesCount(count);
}

QString AppText::recommendNode(const QString& tag, const QString& region) const {
  return pick(u"Recommended "_s, u"推荐 "_s) + tag + u" · "_s + region;
}

QString AppText::billingAlertTitle(const QString& state) const {
  if (state == u"expired") return pick(u"Your plan has expired"_s, u"套餐已到期"_s);
  if (state == u"traffic_exceeded") {
    return pick(u"Your data allowance is used up"_s, u"套餐流量已用完"_s);
  }
  if (state == u"no_subscription")
    return pick(u"Choose a plan to connect"_s, u"购买套餐后即可连接"_s);
  return pick(u"Plan action required"_s, u"套餐需要处理"_s);
}

QString AppText::billingAlertBody(const QString& state) const {
  if (state == u"expired") {
    return pick(
        u"Renew or choose another plan. Access will be restored automatically after payment."_s,
        u"续费或购买新套餐后，客户端会自动刷新并恢复连接权限。"_s);
  }
  if (state == u"traffic_exceeded") {
    return pick(
        u"Renew or upgrade your plan. Access will be restored automatically after payment."_s,
        u"续费或升级套餐后，客户端会自动刷新并恢复连接权限。"_s);
  }
  if (state == u"no_subscription") {
    return pick(u"Complete a plan purchase to unlock available lines and connection access."_s,
                u"完成套餐购买后，客户端会自动获取可用线路和连接权限。"_s);
  }
  return pick(u"Open the plan center to review your account."_s,
              u"请前往套餐中心查看并处理当前账号状态。"_s);
}

QString AppText::registerVerifySent(const QString& email) const {
  if (locale_ == AppLocale::en) {
    return u"Account created! An activation link was sent to "_s + email +
           u". Click it to activate, then sign in to get your trial. "
           u"(No email? Check spam or resend below.)"_s;
  }
  return u"注册成功！激活邮件已发送到 "_s + email +
         u"，请点击邮件中的链接激活账号，激活后登录即可获得试用。"
         u"（没收到请查看垃圾邮件，或点下方“重发验证邮件”）"_s;
}

QString AppText::registerVerifyFailed(const QString& email) const {
  if (locale_ == AppLocale::en) {
    return u"Account created, but the activation email to "_s + email +
           u" failed to send. Tap “Resend verification email”, then sign in after activating."_s;
  }
  return u"账号已创建，但发往 "_s + email +
         u" 的激活邮件发送失败。请点“重发验证邮件”重试，激活后再登录。"_s;
}

// Custom rules, the rule editor, the tunnel service card and the small fixed pieces.

QString AppText::proxyCoreDetail() const {
  return pick(u"The desktop client runs sing-box as a local proxy process"_s,
              u"桌面端使用 sing-box 本地代理进程"_s);
}
QString AppText::customRules() const { return pick(u"Custom rules"_s, u"自定义规则"_s); }
QString AppText::noRules() const { return pick(u"No rules"_s, u"暂无规则"_s); }
QString AppText::addRule() const { return pick(u"Add rule"_s, u"新增规则"_s); }
QString AppText::editRule() const { return pick(u"Edit rule"_s, u"编辑规则"_s); }
QString AppText::edit() const { return pick(u"Edit"_s, u"编辑"_s); }
QString AppText::deleteRule() const { return pick(u"Delete"_s, u"删除"_s); }
QString AppText::matchType() const { return pick(u"Match type"_s, u"匹配类型"_s); }
QString AppText::ruleAction() const { return pick(u"Action"_s, u"动作"_s); }
QString AppText::enableRule() const { return pick(u"Enable rule"_s, u"启用规则"_s); }
QString AppText::cancel() const { return pick(u"Cancel"_s, u"取消"_s); }
QString AppText::save() const { return pick(u"Save"_s, u"保存"_s); }
QString AppText::tunnelServiceTitle() const {
  return pick(u"TUN service plugin"_s, u"TUN 服务插件"_s);
}
QString AppText::refreshStatus() const { return pick(u"Refresh status"_s, u"刷新状态"_s); }
QString AppText::tunnelChecking() const { return pick(u"Checking…"_s, u"检测中…"_s); }
QString AppText::tunnelRunningState() const { return pick(u"Running"_s, u"运行中"_s); }
QString AppText::tunnelInstalledNotRunning() const {
  return pick(u"Installed · not running"_s, u"已安装 · 未运行"_s);
}
QString AppText::tunnelNotInstalled() const { return pick(u"Not installed"_s, u"未安装"_s); }
QString AppText::tunnelRepair() const {
  return pick(u"Repair / reinstall plugin"_s, u"修复 / 重装插件"_s);
}
QString AppText::tunnelInstall() const { return pick(u"Install plugin"_s, u"安装插件"_s); }
QString AppText::tunnelInstalled() const {
  return pick(u"TUN service plugin installed and started."_s, u"TUN 服务插件已安装并启动。"_s);
}
QString AppText::tunnelInstallFailed() const {
  return pick(u"Installation failed, try again or run as administrator."_s,
              u"安装失败,请重试或以管理员身份运行。"_s);
}
QString AppText::notSet() const { return pick(u"Not set"_s, u"未设置"_s); }
QString AppText::availableNode() const { return pick(u"Available node"_s, u"可用节点"_s); }
QString AppText::copyText() const { return pick(u"Copy"_s, u"复制"_s); }
QString AppText::textCopied() const { return pick(u"Copied"_s, u"已复制"_s); }
QString AppText::showMore() const { return pick(u"Show all"_s, u"展开全文"_s); }
QString AppText::showLess() const { return pick(u"Show less"_s, u"收起"_s); }

QString AppText::rulesEnabled(int enabled, int all) const {
  const QString counts = QString::number(enabled) + u" / "_s + QString::number(all);
  return pick(counts + u" enabled"_s, counts + u" 条启用"_s);
}

// Start at login (settings card)
QString AppText::startAtLogin() const { return pick(u"Start at login"_s, u"登录时启动"_s); }
QString AppText::startAtLoginHint() const {
  return pick(u"Starts hidden in the tray"_s, u"启动后隐藏在托盘中"_s);
}
QString AppText::startAtLoginFailed() const {
  return pick(u"Could not change start at login: "_s, u"无法更改登录时启动："_s);
}

}  // namespace nimbo
