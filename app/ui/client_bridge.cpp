#include "ui/client_bridge.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QQmlEngine>

#include "service_api/base_url.h"
#include "text/auth_form.h"
#include "ui/account_view.h"
#include "ui/connect_view.h"
#include "ui/notifications_view.h"
#include "ui/prompt_queue.h"
#include "ui/settings_view.h"

Q_LOGGING_CATEGORY(lcUi, "nimbo.ui")

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

namespace {

QPointer<ClientBridge> gInstance;

QString statusName(TunnelStatus status) {
  switch (status) {
    case TunnelStatus::connected:
      return u"connected"_s;
    case TunnelStatus::connecting:
      return u"connecting"_s;
    case TunnelStatus::disconnected:
      break;
  }
  return u"disconnected"_s;
}

std::optional<std::int64_t> latencyFrom(const QVariant& value) {
  if (!value.isValid() || value.isNull()) return std::nullopt;
  bool ok = false;
  const qlonglong figure = value.toLongLong(&ok);
  if (!ok) return std::nullopt;
  return figure;
}

}  // namespace

ClientBridge::ClientBridge(ClientBackend& backend, PromptQueue* prompts, ClipboardSink* clipboard,
                           QObject* parent)
    : QObject(parent),
      backend_(&backend),
      nodeSelector_(new NodeSelector(*this, this)),
      account_(new AccountCard(*this, this)),
      referral_(new ReferralCard(*this, this)),
      devices_(new DeviceList(*this, this)),
      notifications_(new NotificationCenter(*this, this)),
      prompts_(prompts),
      clipboard_(clipboard) {
  refreshTexts();
  updateScreens();
  connect(backend_, &ClientBackend::stateChanged, this, [this] {
    connectionCardCache_.reset();
    ruleSectionCache_.reset();
    refreshTexts();
    updateScreens();
    Q_EMIT changed();
  });
  if (prompts_) connect(prompts_, &PromptQueue::changed, this, &ClientBridge::promptChanged);
  followApplicationState();
}

ClientBridge::~ClientBridge() = default;

void ClientBridge::updateScreens() {
  const AppText texts = appText();
  nodeSelector_->update(state(), texts);
  account_->update(state(), texts);
  referral_->update(state(), texts);
  devices_->update(state(), texts);
  notifications_->update(state(), texts);
}

void ClientBridge::setInstance(ClientBridge* bridge) { gInstance = bridge; }

ClientBridge* ClientBridge::create(QQmlEngine*, QJSEngine*) {
  if (!gInstance) {
    qCCritical(lcUi) << "the QML engine asked for the client before one was registered";
    return nullptr;
  }
  // The program owns the bridge; the engine must never delete it.
  QJSEngine::setObjectOwnership(gInstance, QJSEngine::CppOwnership);
  return gInstance;
}

ClientBridge* ClientBridge::instance() { return gInstance; }

// The application coming back to the foreground refreshes the account; the first activation
// at start-up is not a return.
void ClientBridge::followApplicationState() {
  auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (!app) return;
  wasActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
  bool everActive = wasActive_;
  connect(app, &QGuiApplication::applicationStateChanged, this,
          [this, everActive](Qt::ApplicationState appState) mutable {
            const bool active = appState == Qt::ApplicationActive;
            if (active && !wasActive_ && everActive) {
              perform(actions::RefreshAfterResume{});
            }
            everActive = everActive || active;
            wasActive_ = active;
          });
}

AppText ClientBridge::appText() const {
  return AppText(state().session ? state().session->locale() : AppLocale::zh);
}

QString ClientBridge::phase() const {
  const ClientState& s = state();
  if (s.busy && !s.session) return u"splash"_s;
  if (!s.session || !s.session->authToken()) return u"login"_s;
  return u"dashboard"_s;
}

QString ClientBridge::locale() const {
  return value(state().session ? state().session->locale() : AppLocale::zh);
}

void ClientBridge::refreshTexts() {
  const AppLocale locale = appText().locale();
  if (textsLocale_ == locale) return;
  textsLocale_ = locale;
  Q_EMIT localeChanged();
}

QString ClientBridge::statusMessage() const {
  return appText().message(state().statusMessage.value_or(QString()));
}

QString ClientBridge::baseUrl() const {
  return state().session ? state().session->baseUrl() : QString();
}

QVariantList ClientBridge::localeOptions() const {
  QVariantList options;
  for (const AppLocale option : members<AppLocale>()) {
    const QString name = label(option);
    // The compact choice of the login card reads "EN" where the full one reads "English".
    QString compact = name;
    compact.replace(u"English"_s, u"EN"_s);
    options.append(
        QVariantMap{{u"value"_s, value(option)}, {u"label"_s, name}, {u"compactLabel"_s, compact}});
  }
  return options;
}

void ClientBridge::setArguments(QStringList arguments) {
  if (arguments == arguments_) return;
  arguments_ = std::move(arguments);
  Q_EMIT argumentsChanged();
}

void ClientBridge::setLoginStart(std::shared_ptr<LoginStart> loginStart) {
  loginStart_ = std::move(loginStart);
  startAtLogin_ = false;
  Q_EMIT startAtLoginChanged();
  if (loginStart_) launch(readLoginStart(), "reading the start at login");
}

QCoro::Task<> ClientBridge::readLoginStart() {
  QPointer<ClientBridge> self(this);
  const std::shared_ptr<LoginStart> loginStart = loginStart_;
  const bool enabled = co_await loginStart->isEnabled();
  if (!self || loginStart_ != loginStart) co_return;
  startAtLogin_ = enabled;
  Q_EMIT startAtLoginChanged();
}

void ClientBridge::setStartAtLogin(bool enabled) {
  if (!loginStart_ || loginStartBusy_) return;
  loginStartBusy_ = true;
  launch(changeLoginStart(enabled), "changing the start at login");
}

QCoro::Task<> ClientBridge::changeLoginStart(bool enabled) {
  QPointer<ClientBridge> self(this);
  const std::shared_ptr<LoginStart> loginStart = loginStart_;
  const QString error = co_await loginStart->setEnabled(enabled);
  const bool now = co_await loginStart->isEnabled();
  if (!self) co_return;
  loginStartBusy_ = false;
  startAtLogin_ = now;
  Q_EMIT startAtLoginChanged();
  if (!error.isEmpty()) showSnack(appText().startAtLoginFailed() + error);
}

QString ClientBridge::connectionMode() const { return value(effectiveMode(state())); }

bool ClientBridge::showTunnelCard() const {
  return effectiveMode(state()) == ConnectionMode::nativeTunnel;
}

QVariantMap ClientBridge::connectionCard() const {
  if (connectionCardCache_) return *connectionCardCache_;
  const ConnectionCardView view = connectionCardView(state(), appText());
  return connectionCardCache_.emplace(
      QVariantMap{{u"status"_s, statusName(view.status)},
                  {u"headline"_s, view.headline},
                  {u"lineText"_s, view.lineText},
                  {u"switchOn"_s, view.switchOn},
                  {u"switchEnabled"_s, view.switchEnabled},
                  {u"routingEnabled"_s, view.routingEnabled},
                  {u"routingMode"_s, value(view.routingMode)},
                  {u"routeText"_s, view.routeText},
                  {u"connectionModeText"_s, view.connectionModeText},
                  {u"statusStripText"_s, view.statusStripText},
                  {u"locked"_s, view.locked}});
}

QVariantList ClientBridge::routingOptions() const {
  const AppText texts = appText();
  QVariantList options;
  for (const RoutingMode mode : members<RoutingMode>()) {
    options.append(QVariantMap{{u"value"_s, value(mode)},
                               {u"label"_s, texts.routingMode(mode)},
                               {u"icon"_s, mode == RoutingMode::rule ? u"route"_s : u"public"_s}});
  }
  return options;
}

QVariantMap ClientBridge::prompt() const {
  if (!prompts_) return {};
  // The controller asks in Chinese; the question is shown in the session's language.
  QVariantMap question = prompts_->current();
  const AppText texts = appText();
  for (const QString& key : {u"title"_s, u"text"_s, u"rejectLabel"_s, u"acceptLabel"_s}) {
    if (question.contains(key)) question[key] = texts.message(question.value(key).toString());
  }
  return question;
}

bool ClientBridge::hasPrompt() const { return prompts_ && !prompts_->current().isEmpty(); }

QString ClientBridge::appVersion() const { return shownAppVersion(); }

QVariantMap ClientBridge::ruleSection() const {
  if (!ruleSectionCache_) ruleSectionCache_ = ruleSectionView(state().customRules, appText());
  return *ruleSectionCache_;
}

QVariantList ClientBridge::ruleTypeOptions() const { return nimbo::ruleTypeOptions(appText()); }

QVariantList ClientBridge::ruleActionOptions() const { return nimbo::ruleActionOptions(appText()); }

QVariantList ClientBridge::connectionModeOptions() const {
  return nimbo::connectionModeOptions(appText());
}

QString ClientBridge::latencyText(const QVariant& latencyMs) const {
  return nimbo::latencyText(latencyFrom(latencyMs), appText());
}

QString ClientBridge::latencyTone(const QVariant& latencyMs) const {
  return latencyToneName(nimbo::latencyTone(latencyFrom(latencyMs)));
}

FieldErrors ClientBridge::submitLogin(const QString& email, const QString& password) {
  const AppText texts = appText();
  FieldErrors errors{.email = emailError(email, texts),
                     .password = passwordError(password, texts),
                     .confirmation = {}};
  if (!errors.passed()) return errors;
  perform(actions::Login{normalizeBaseUrl(baseUrl()), email.trimmed(), password});
  return errors;
}

FieldErrors ClientBridge::submitRegister(const QString& email, const QString& password,
                                         const QString& confirmation, const QString& referral) {
  const AppText texts = appText();
  FieldErrors errors{.email = emailError(email, texts),
                     .password = passwordError(password, texts),
                     .confirmation = confirmationError(confirmation, password, texts)};
  if (!errors.passed()) return errors;
  launch(runRegister(normalizeBaseUrl(baseUrl()), email.trimmed(), password, confirmation,
                     referral.trimmed()),
         "register");
  return errors;
}

QCoro::Task<> ClientBridge::runRegister(QString baseUrl, QString email, QString password,
                                        QString confirmation, QString referral) {
  QPointer<ClientBridge> self(this);
  // Named values before each co_await: GCC mishandles a braced temporary handed to a coroutine
  // inside the co_await expression.
  actions::Register form{.baseUrl = std::move(baseUrl),
                         .email = std::move(email),
                         .password = std::move(password),
                         .passwordConfirm = std::move(confirmation),
                         .referralCode = std::move(referral)};
  const bool created = co_await backend_->registerAccount(std::move(form));
  if (self) Q_EMIT registrationFinished(created);
}

void ClientBridge::requestVerification(const QString& email) {
  perform(actions::RequestVerification{email.trimmed()});
}

void ClientBridge::requestPasswordReset(const QString& email) {
  perform(actions::RequestPasswordReset{email.trimmed()});
}

void ClientBridge::selectLocale(const QString& locale) {
  perform(actions::SelectLocale{fromValue<AppLocale>(locale)});
}

void ClientBridge::refresh() { launch(runRefresh(), "refresh"); }

QCoro::Task<> ClientBridge::runRefresh() {
  QPointer<ClientBridge> self(this);
  ++refreshRuns_;
  if (refreshRuns_ == 1) Q_EMIT refreshingChanged();
  try {
    QCoro::Task<> refresh = backend_->perform(actions::Refresh{});
    co_await std::move(refresh);
  } catch (...) {
    if (self && --refreshRuns_ == 0) Q_EMIT refreshingChanged();
    throw;
  }
  if (self && --refreshRuns_ == 0) Q_EMIT refreshingChanged();
}

void ClientBridge::toggleConnection() { perform(actions::ToggleConnection{}); }

void ClientBridge::selectRoutingMode(const QString& mode) {
  perform(actions::SelectRoutingMode{fromValue<RoutingMode>(mode)});
}

void ClientBridge::selectConnectionMode(const QString& mode) {
  perform(actions::SelectConnectionMode{fromValue<ConnectionMode>(mode)});
}

void ClientBridge::logout() { perform(actions::Logout{}); }

void ClientBridge::saveRules(QList<CustomRule> rules) {
  perform(actions::SaveCustomRules{std::move(rules)});
}

void ClientBridge::setRuleEnabled(const QString& id, bool enabled) {
  const QList<CustomRule>& rules = state().customRules;
  for (const CustomRule& rule : rules) {
    if (rule.id() == id) {
      if (rule.enabled() != enabled) saveRules(withRuleReplaced(rules, rule.copyWith(enabled)));
      return;
    }
  }
}

void ClientBridge::deleteRule(const QString& id) {
  saveRules(withoutRule(state().customRules, id));
}

QString ClientBridge::saveRule(const QString& editedId, const QString& type, const QString& value,
                               const QString& action, bool enabled) {
  const std::optional<QString> edited =
      editedId.isEmpty() ? std::nullopt : std::optional<QString>(editedId);
  const RuleEditorOutcome outcome =
      ruleFromEditor(edited, fromValue<CustomRuleType>(type), value,
                     fromValue<CustomRuleAction>(action), enabled, appText());
  if (!outcome.rule) return outcome.error;
  QList<CustomRule> rules = state().customRules;
  if (edited) {
    rules = withRuleReplaced(rules, *outcome.rule);
  } else {
    rules.append(*outcome.rule);
  }
  saveRules(std::move(rules));
  return {};
}

void ClientBridge::copyText(const QString& text, const QString& confirmation) {
  if (text.isEmpty()) return;
  if (clipboard_) clipboard_->setText(text);
  if (!confirmation.isEmpty()) showSnack(confirmation);
}

void ClientBridge::showSnack(const QString& message) { Q_EMIT snackRequested(message); }

void ClientBridge::answerPrompt(int answer) {
  if (prompts_) prompts_->answer(answer);
}

void ClientBridge::perform(ClientAction action) {
  const char* what = actionName(action);
  launch(backend_->perform(std::move(action)), what);
}

void ClientBridge::launch(QCoro::Task<> task, const char* what) {
  // Started without waiting: the task runs on after its handle is dropped.
  guarded(std::move(task), what);
}

QCoro::Task<> ClientBridge::guarded(QCoro::Task<> task, const char* what) {
  // The controller reports its own failures; anything that still escapes is logged, never
  // allowed to end the program from inside the event loop.
  try {
    co_await std::move(task);
  } catch (const std::exception& error) {
    qCWarning(lcUi) << what << "failed:" << error.what();
  } catch (...) {
    qCWarning(lcUi) << what << "failed";
  }
}

}  // namespace nimbo
