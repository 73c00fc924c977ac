// The bilingual vocabulary of the screens: every label, button, hint, validation message and
// status word that follows the user's language choice. English for AppLocale::en, Chinese for
// everything else. The texts are compiled in; an AppText is just its locale, so screens and the
// controller make a fresh one whenever they need texts in the current language.
#pragma once

#include <QObject>
#include <QString>
#include <utility>

#include "vocabulary/enums.h"

namespace nimbo {

class AppText {
  Q_GADGET

  // Login screen, auth card
  Q_PROPERTY(QString login READ login CONSTANT)
  Q_PROPERTY(QString register READ registerText CONSTANT)
  Q_PROPERTY(QString loginClient READ loginClient CONSTANT)
  Q_PROPERTY(QString createAccount READ createAccount CONSTANT)
  Q_PROPERTY(QString loginIntro READ loginIntro CONSTANT)
  Q_PROPERTY(QString registerIntro READ registerIntro CONSTANT)
  Q_PROPERTY(QString email READ email CONSTANT)
  Q_PROPERTY(QString password READ password CONSTANT)
  Q_PROPERTY(QString confirmPassword READ confirmPassword CONSTANT)
  Q_PROPERTY(QString referralCode READ referralCode CONSTANT)
  Q_PROPERTY(QString referralHint READ referralHint CONSTANT)
  Q_PROPERTY(QString loginAndBind READ loginAndBind CONSTANT)
  Q_PROPERTY(QString registerAndVerify READ registerAndVerify CONSTANT)
  Q_PROPERTY(QString backToLogin READ backToLogin CONSTANT)
  Q_PROPERTY(QString resendVerification READ resendVerification CONSTANT)
  Q_PROPERTY(QString forgotPassword READ forgotPassword CONSTANT)
  Q_PROPERTY(QString emailRequired READ emailRequired CONSTANT)
  Q_PROPERTY(QString passwordMin READ passwordMin CONSTANT)
  Q_PROPERTY(QString confirmPasswordRequired READ confirmPasswordRequired CONSTANT)
  Q_PROPERTY(QString passwordMismatch READ passwordMismatch CONSTANT)

  // Login screen, brand panel
  Q_PROPERTY(QString brandIntro READ brandIntro CONSTANT)
  Q_PROPERTY(QString permission READ permission CONSTANT)
  Q_PROPERTY(QString serverSide READ serverSide CONSTANT)
  Q_PROPERTY(QString mode READ mode CONSTANT)
  Q_PROPERTY(QString nodeSwitching READ nodeSwitching CONSTANT)
  Q_PROPERTY(QString deviceBinding READ deviceBinding CONSTANT)

  // Dashboard frame
  Q_PROPERTY(QString connectTab READ connectTab CONSTANT)
  Q_PROPERTY(QString accountTab READ accountTab CONSTANT)
  Q_PROPERTY(QString notificationsTab READ notificationsTab CONSTANT)
  Q_PROPERTY(QString settingsTab READ settingsTab CONSTANT)
  Q_PROPERTY(QString refresh READ refresh CONSTANT)

  // Connect tab
  Q_PROPERTY(QString connection READ connection CONSTANT)
  Q_PROPERTY(QString route READ route CONSTANT)
  Q_PROPERTY(QString line READ line CONSTANT)
  Q_PROPERTY(QString smartLine READ smartLine CONSTANT)
  Q_PROPERTY(QString notSelected READ notSelected CONSTANT)
  Q_PROPERTY(QString readyToConnect READ readyToConnect CONSTANT)
  Q_PROPERTY(QString connecting READ connecting CONSTANT)
  Q_PROPERTY(QString tunnelRunning READ tunnelRunning CONSTANT)
  Q_PROPERTY(QString accountUnavailable READ accountUnavailable CONSTANT)
  Q_PROPERTY(QString smartNode READ smartNode CONSTANT)
  Q_PROPERTY(QString smartNodeSubtitle READ smartNodeSubtitle CONSTANT)
  Q_PROPERTY(QString testingLatency READ testingLatency CONSTANT)
  Q_PROPERTY(QString latencyUnavailable READ latencyUnavailable CONSTANT)
  Q_PROPERTY(QString nodes READ nodes CONSTANT)
  Q_PROPERTY(QString manualNodes READ manualNodes CONSTANT)
  Q_PROPERTY(QString hideManualNodes READ hideManualNodes CONSTANT)
  Q_PROPERTY(QString nodeEmpty READ nodeEmpty CONSTANT)
  Q_PROPERTY(QString pendingFetch READ pendingFetch CONSTANT)

  // Account tab
  Q_PROPERTY(QString signedInUser READ signedInUser CONSTANT)
  Q_PROPERTY(QString loading READ loading CONSTANT)
  Q_PROPERTY(QString traffic READ traffic CONSTANT)
  Q_PROPERTY(QString expiresAt READ expiresAt CONSTANT)
  Q_PROPERTY(QString deviceLimit READ deviceLimit CONSTANT)
  Q_PROPERTY(QString deviceId READ deviceId CONSTANT)
  Q_PROPERTY(QString logout READ logout CONSTANT)
  Q_PROPERTY(QString orderHistory READ orderHistory CONSTANT)
  Q_PROPERTY(QString referralTitle READ referralTitle CONSTANT)
  Q_PROPERTY(QString referralDescription READ referralDescription CONSTANT)
  Q_PROPERTY(QString myReferralCode READ myReferralCode CONSTANT)
  Q_PROPERTY(QString copyReferralCode READ copyReferralCode CONSTANT)
  Q_PROPERTY(QString copyReferralLink READ copyReferralLink CONSTANT)
  Q_PROPERTY(QString referralCodeCopied READ referralCodeCopied CONSTANT)
  Q_PROPERTY(QString referralLinkCopied READ referralLinkCopied CONSTANT)
  Q_PROPERTY(QString boundDevices READ boundDevices CONSTANT)
  Q_PROPERTY(QString noDevices READ noDevices CONSTANT)
  Q_PROPERTY(QString revokeDevice READ revokeDevice CONSTANT)

  // Notifications tab
  Q_PROPERTY(QString notificationCenter READ notificationCenter CONSTANT)
  Q_PROPERTY(QString allRead READ allRead CONSTANT)
  Q_PROPERTY(QString noNotifications READ noNotifications CONSTANT)
  Q_PROPERTY(QString read READ read CONSTANT)
  Q_PROPERTY(QString unread READ unread CONSTANT)
  Q_PROPERTY(QString markRead READ markRead CONSTANT)
  Q_PROPERTY(QString openNotificationAction READ openNotificationAction CONSTANT)

  // Settings card and connection-mode section
  Q_PROPERTY(QString version READ version CONSTANT)
  Q_PROPERTY(QString service READ service CONSTANT)
  Q_PROPERTY(QString builtInService READ builtInService CONSTANT)
  Q_PROPERTY(QString proxyCore READ proxyCore CONSTANT)
  Q_PROPERTY(QString language READ language CONSTANT)
  Q_PROPERTY(QString connectionMode READ connectionMode CONSTANT)

  // Billing prompt dialog
  Q_PROPERTY(QString billingOpenPlans READ billingOpenPlans CONSTANT)
  Q_PROPERTY(QString billingLater READ billingLater CONSTANT)

  // Custom rules, the rule editor, the tunnel service card and the small fixed pieces
  Q_PROPERTY(QString proxyCoreDetail READ proxyCoreDetail CONSTANT)
  Q_PROPERTY(QString customRules READ customRules CONSTANT)
  Q_PROPERTY(QString noRules READ noRules CONSTANT)
  Q_PROPERTY(QString addRule READ addRule CONSTANT)
  Q_PROPERTY(QString editRule READ editRule CONSTANT)
  Q_PROPERTY(QString edit READ edit CONSTANT)
  Q_PROPERTY(QString deleteRule READ deleteRule CONSTANT)
  Q_PROPERTY(QString matchType READ matchType CONSTANT)
  Q_PROPERTY(QString ruleAction READ ruleAction CONSTANT)
  Q_PROPERTY(QString enableRule READ enableRule CONSTANT)
  Q_PROPERTY(QString cancel READ cancel CONSTANT)
  Q_PROPERTY(QString save READ save CONSTANT)
  Q_PROPERTY(QString tunnelServiceTitle READ tunnelServiceTitle CONSTANT)
  Q_PROPERTY(QString refreshStatus READ refreshStatus CONSTANT)
  Q_PROPERTY(QString tunnelServiceIntro READ tunnelServiceIntro CONSTANT)
  Q_PROPERTY(QString notSet READ notSet CONSTANT)
  Q_PROPERTY(QString availableNode READ availableNode CONSTANT)
  Q_PROPERTY(QString copyText READ copyText CONSTANT)
  Q_PROPERTY(QString textCopied READ textCopied CONSTANT)
  Q_PROPERTY(QString showMore READ showMore CONSTANT)
  Q_PROPERTY(QString showLess READ showLess CONSTANT)
  // Start at login (settings card)
  Q_PROPERTY(QString startAtLogin READ startAtLogin CONSTANT)
  Q_PROPERTY(QString startAtLoginHint READ startAtLoginHint CONSTANT)
  Q_PROPERTY(QString startAtLoginFailed READ startAtLoginFailed CONSTANT)

 public:
  explicit AppText(AppLocale locale = AppLocale::zh) : locale_(locale) {}

  // Start at login (settings card); the failure text is followed by the reason.
  QString startAtLogin() const;
  QString startAtLoginHint() const;
  QString startAtLoginFailed() const;

  AppLocale locale() const { return locale_; }

  // Login screen, auth card
  QString login() const;
  QString registerText() const;  // `register` is a C++ keyword; the property keeps the name
  QString loginClient() const;
  QString createAccount() const;
  QString loginIntro() const;
  QString registerIntro() const;
  QString email() const;
  QString password() const;
  QString confirmPassword() const;
  QString referralCode() const;
  QString referralHint() const;
  QString loginAndBind() const;
  QString registerAndVerify() const;
  QString backToLogin() const;
  QString resendVerification() const;
  QString forgotPassword() const;
  QString emailRequired() const;
  QString passwordMin() const;
  QString confirmPasswordRequired() const;
  QString passwordMismatch() const;

  // Login screen, brand panel
  QString brandIntro() const;
  QString permission() const;
  QString serverSide() const;
  QString mode() const;
  QString nodeSwitching() const;
  QString deviceBinding() const;

  // Dashboard frame
  QString connectTab() const;
  QString accountTab() const;
  QString notificationsTab() const;
  QString settingsTab() const;
  QString refresh() const;

  // Connect tab
  QString connection() const;
  QString route() const;
  QString line() const;
  QString smartLine() const;
  QString notSelected() const;
  QString readyToConnect() const;
  QString connecting() const;
  QString tunnelRunning() const;
  QString accountUnavailable() const;
  QString smartNode() const;
  QString smartNodeSubtitle() const;
  QString testingLatency() const;
  QString latencyUnavailable() const;
  QString nodes() const;
  QString manualNodes() const;
  QString hideManualNodes() const;
  QString nodeEmpty() const;
  QString pendingFetch() const;

  // Account tab
  QString signedInUser() const;
  QString loading() const;
  QString traffic() const;
  QString expiresAt() const;
  QString deviceLimit() const;
  QString deviceId() const;
  QString logout() const;
  QString orderHistory() const;
  QString referralTitle() const;
  QString referralDescription() const;
  QString myReferralCode() const;
  QString copyReferralCode() const;
  QString copyReferralLink() const;
  QString referralCodeCopied() const;
  QString referralLinkCopied() const;
  QString boundDevices() const;
  QString noDevices() const;
  QString revokeDevice() const;

  // Notifications tab
  QString notificationCenter() const;
  QString allRead() const;
  QString noNotifications() const;
  QString read() const;
  QString unread() const;
  QString markRead() const;
  QString openNotificationAction() const;

  // Settings card and connection-mode section
  QString version() const;
  QString service() const;
  QString builtInService() const;
  QString proxyCore() const;
  QString language() const;
  QString connectionMode() const;

  // Billing prompt dialog
  QString billingOpenPlans() const;
  QString billingLater() const;

  // Custom rules, the rule editor, the tunnel service card and the small fixed pieces
  QString proxyCoreDetail() const;
  QString customRules() const;
  QString noRules() const;
  QString addRule() const;
  QString editRule() const;
  QString edit() const;
  QString deleteRule() const;
  QString matchType() const;
  QString ruleAction() const;
  QString enableRule() const;
  QString cancel() const;
  QString save() const;
  QString tunnelServiceTitle() const;
  QString refreshStatus() const;
  // Names the platform's tunnel service.
  QString tunnelServiceIntro() const;
  QString tunnelChecking() const;
  QString tunnelRunningState() const;
  QString tunnelInstalledNotRunning() const;
  QString tunnelNotInstalled() const;
  QString tunnelRepair() const;
  QString tunnelInstall() const;
  QString tunnelInstalled() const;
  QString tunnelInstallFailed() const;
  // The date placeholder.
  QString notSet() const;
  // The end of a node row's subtitle.
  QString availableNode() const;
  // The status notice's copy button and its confirmation, and its expander.
  QString copyText() const;
  QString textCopied() const;
  QString showMore() const;
  QString showLess() const;

  // Entries with arguments. Counts are plain decimal numbers; English never uses the singular.
  // The caller passes the status of its connection view.
  Q_INVOKABLE QString connectionStatus(nimbo::TunnelStatus status) const;
  Q_INVOKABLE QString routingMode(nimbo::RoutingMode mode) const;
  Q_INVOKABLE QString routeModeDetail(nimbo::RoutingMode mode, const QString& detail) const;
  Q_INVOKABLE QString connectionModeLabel(nimbo::ConnectionMode mode) const;
  Q_INVOKABLE QString customRulesCount(int count) const;
  Q_INVOKABLE QString devicesCount(int count) const;
  Q_INVOKABLE QString unreadCount(int count) const;
  Q_INVOKABLE QString nodesCount(int count) const;
  Q_INVOKABLE QString manualNodeSelector(int count) const;
  Q_INVOKABLE QString recommendNode(const QString& tag, const QString& region) const;
  // `state` is the account state text of the account snapshot ("expired", "traffic_exceeded",
  // "no_subscription"); anything else, compared exactly, gets the general texts.
  Q_INVOKABLE QString billingAlertTitle(const QString& state) const;
  Q_INVOKABLE QString billingAlertBody(const QString& state) const;
  Q_INVOKABLE QString registerVerifySent(const QString& email) const;
  Q_INVOKABLE QString registerVerifyFailed(const QString& email) const;
  // The rule section's summary: enabled of all.
  Q_INVOKABLE QString rulesEnabled(int enabled, int all) const;

  // A text the client composed in Chinese below the screens (a status message, a question of the
  // controller, an error text, a label a lower layer hands up), in this locale. Any other text,
  // such as what the service sent, comes back as it is.
  Q_INVOKABLE QString message(const QString& text) const;

 private:
  QString pick(QString english, QString chinese) const {
    return locale_ == AppLocale::en ? std::move(english) : std::move(chinese);
  }

  AppLocale locale_;
};

}  // namespace nimbo
