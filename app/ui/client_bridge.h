// The screens' one door to the client: the controller's state as read-only properties in a
// form QML can bind to (texts already in the current language, enumerations as their stored
// texts), and entry points that start the controller's operations without waiting for them.
// QML reaches it as the singleton `Client` of the module Nimbo.Ui; the program creates it over
// its backend and registers it with setInstance() before the engine loads.
#pragma once

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>
#include <optional>
#include <utility>

#include "system_proxy/login_start.h"
#include "text/app_text.h"
#include "ui/account_objects.h"
#include "ui/client_backend.h"
#include "ui/connection_card.h"
#include "ui/current_prompt.h"
#include "ui/login_form.h"
#include "ui/node_selector.h"
#include "ui/rule_section.h"

class QQmlEngine;
class QJSEngine;

namespace nimbo {

class ClipboardSink;
class PromptQueue;

class ClientBridge : public QObject {
  Q_OBJECT
  QML_NAMED_ELEMENT(Client)
  QML_SINGLETON

  // Which screen the shell shows: "splash", "login" or "dashboard".
  Q_PROPERTY(QString phase READ phase NOTIFY phaseChanged)
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
  // The controller's status message; empty when there is none.
  Q_PROPERTY(QString statusMessage READ statusMessage NOTIFY statusMessageChanged)
  // The stored text of the language: "zh-CN" or "en-US".
  Q_PROPERTY(QString locale READ locale NOTIFY localeChanged)
  // Every plain catalogue entry by name, in the current language: a typed value, so that a
  // binding reads one entry and is woken only by a change of language.
  Q_PROPERTY(nimbo::AppText text READ appText NOTIFY localeChanged)
  Q_PROPERTY(QString baseUrl READ baseUrl NOTIFY baseUrlChanged)
  // The language choice: value, label, compactLabel, in the order zh, en.
  Q_PROPERTY(QVariantList localeOptions READ localeOptions CONSTANT)
  Q_PROPERTY(QStringList arguments READ arguments NOTIFY argumentsChanged)
  // Whether the client starts (hidden) at login; offered only where the runner set it up.
  Q_PROPERTY(bool startAtLoginAvailable READ startAtLoginAvailable NOTIFY startAtLoginChanged)
  Q_PROPERTY(bool startAtLogin READ startAtLogin NOTIFY startAtLoginChanged)

  // Dashboard.
  // A refresh started from the screens is running.
  Q_PROPERTY(bool refreshing READ refreshing NOTIFY refreshingChanged)

  // The login screen's card.
  Q_PROPERTY(nimbo::LoginForm* loginForm READ loginForm CONSTANT)
  // Connect tab: the connection card with the connection-mode section, and the node selector.
  Q_PROPERTY(nimbo::ConnectionCard* connection READ connection CONSTANT)
  Q_PROPERTY(nimbo::NodeSelector* nodeSelector READ nodeSelector CONSTANT)

  // Account tab: the account card with its plan box and the Connect tab's billing banner, the
  // referral card and the bound devices; the Notifications tab and the unread count.
  Q_PROPERTY(nimbo::AccountCard* account READ account CONSTANT)
  Q_PROPERTY(nimbo::ReferralCard* referral READ referral CONSTANT)
  Q_PROPERTY(nimbo::DeviceList* devices READ devices CONSTANT)
  Q_PROPERTY(nimbo::NotificationCenter* notifications READ notifications CONSTANT)

  // Settings tab: the version and the custom rule section.
  Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
  Q_PROPERTY(nimbo::CustomRuleSection* customRules READ customRules CONSTANT)

  // The question the controller waits on.
  Q_PROPERTY(nimbo::CurrentPrompt* prompt READ prompt CONSTANT)

 public:
  // The catalogue in the session's language.
  AppText appText() const;
  ClientBridge(ClientBackend& backend, PromptQueue* prompts = nullptr,
               ClipboardSink* clipboard = nullptr, QObject* parent = nullptr);
  ~ClientBridge() override;

  // The object QML's `Client` resolves to in engines created from now on.
  static void setInstance(ClientBridge* bridge);
  static ClientBridge* create(QQmlEngine* qmlEngine, QJSEngine* jsEngine);
  // The registered bridge, or null.
  static ClientBridge* instance();

  ClientBackend& backend() const { return *backend_; }

  QString phase() const;
  bool busy() const { return state().busy; }
  // In the session's language where the client wrote it; what the service wrote stays as it is.
  QString statusMessage() const;
  QString locale() const;
  QString baseUrl() const;
  QVariantList localeOptions() const;
  const QStringList& arguments() const { return arguments_; }
  void setArguments(QStringList arguments);
  // Where the start-at-login choice lives; its current state is read at once.
  void setLoginStart(std::shared_ptr<LoginStart> loginStart);
  bool startAtLoginAvailable() const { return loginStart_ != nullptr; }
  bool startAtLogin() const { return startAtLogin_; }
  // Turns starting at login on or off; a failure shows its reason and the switch keeps the
  // state found afterwards. Ignored while an earlier change runs.
  Q_INVOKABLE void setStartAtLogin(bool enabled);

  bool refreshing() const { return refreshRuns_ > 0; }

  LoginForm* loginForm() const { return loginForm_; }
  ConnectionCard* connection() const { return connection_; }
  NodeSelector* nodeSelector() const { return nodeSelector_; }
  CurrentPrompt* prompt() const { return prompt_; }

  AccountCard* account() const { return account_; }
  ReferralCard* referral() const { return referral_; }
  DeviceList* devices() const { return devices_; }
  NotificationCenter* notifications() const { return notifications_; }
  QString appVersion() const;
  CustomRuleSection* customRules() const { return customRules_; }

  // Latency badge of a figure (none when the value is undefined or null): its text and its
  // colour class, one of "testing", "unavailable", "good", "fair", "poor".
  Q_INVOKABLE QString latencyText(const QVariant& latencyMs) const;
  Q_INVOKABLE QString latencyTone(const QVariant& latencyMs) const;

  Q_INVOKABLE void selectLocale(const QString& locale);

  // Dashboard actions.
  Q_INVOKABLE void refresh();
  Q_INVOKABLE void logout();

  // Copies text and confirms it with a snack message; an empty text is not copied.
  Q_INVOKABLE void copyText(const QString& text, const QString& confirmation);
  // Shows a short confirmation; it replaces the one on screen.
  // A failure (error) stays until it is dismissed, whole and with a copy button; a confirmation
  // goes after a few seconds.
  void showSnack(const QString& message, bool error = false);

  // Starts an operation of the backend without waiting for it; what escapes it is logged.
  void perform(ClientAction action);
  void launch(QCoro::Task<> task, const char* what);

 Q_SIGNALS:
  void changed();
  void phaseChanged();
  void busyChanged();
  void statusMessageChanged();
  void baseUrlChanged();
  void localeChanged();
  void argumentsChanged();
  void startAtLoginChanged();
  void refreshingChanged();
  void snackRequested(const QString& message, bool error);

 private:
  const ClientState& state() const { return backend_->state(); }
  QCoro::Task<> readLoginStart();
  QCoro::Task<> changeLoginStart(bool enabled);
  void refreshTexts();
  // Brings the screen objects to the backend's state.
  void updateScreens();
  QCoro::Task<> guarded(QCoro::Task<> task, const char* what);
  QCoro::Task<> runRefresh();
  void followApplicationState();

  ClientBackend* backend_;
  std::shared_ptr<LoginStart> loginStart_;
  bool startAtLogin_ = false;
  bool loginStartBusy_ = false;
  // Views worked out once per state and language: every binding of every screen reads them.
  std::optional<AppLocale> textsLocale_;
  QString phase_;
  // What the three global values were last announced as; each sends its signal only on a change.
  bool busy_ = false;
  QString statusMessage_;
  QString baseUrl_;
  LoginForm* loginForm_;
  ConnectionCard* connection_;
  NodeSelector* nodeSelector_;
  AccountCard* account_;
  ReferralCard* referral_;
  DeviceList* devices_;
  NotificationCenter* notifications_;
  CustomRuleSection* customRules_;
  CurrentPrompt* prompt_;
  ClipboardSink* clipboard_ = nullptr;
  QStringList arguments_;
  int refreshRuns_ = 0;
  bool wasActive_ = false;
};

}  // namespace nimbo
