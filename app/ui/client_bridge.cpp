/*
 * Joins the backend to the objects the screens bind to. Each state change runs one path: the
 * language is checked, every screen object is updated from the same state, and then changed() is
 * sent. Requests go the other way, as actions handed to the backend through perform() and
 * launch(), which start a task without waiting and log what escapes from it. Tasks that touch the
 * bridge after a wait hold a QPointer to it, because it may be gone by then.
 */
#include "ui/client_bridge.h"

#include <QGuiApplication>
#include <QJSEngine>
#include <QLoggingCategory>
#include <QQmlEngine>

#include "ui/account_view.h"
#include "ui/connect_view.h"
#include "ui/connection_card.h"
#include "ui/current_prompt.h"
#include "ui/login_form.h"
#include "ui/notifications_view.h"
#include "ui/notifying.h"
#include "ui/prompt_queue.h"
#include "ui/rule_section.h"
#include "ui/settings_view.h"

Q_LOGGING_CATEGORY(lcUi, "nimbo.ui")

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

namespace {

// A QPointer turns null by itself when the bridge is destroyed, so create() and instance() can't
// hand out a dangling pointer.
QPointer<ClientBridge> gInstance;

// A value from QML that is undefined, null or not convertible to a number means no measurement,
// which keeps it apart from a latency of 0.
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
      loginForm_(new LoginForm(*this, this)),
      connection_(new ConnectionCard(*this, this)),
      nodeSelector_(new NodeSelector(*this, this)),
      account_(new AccountCard(*this, this)),
      referral_(new ReferralCard(*this, this)),
      devices_(new DeviceList(*this, this)),
      notifications_(new NotificationCenter(*this, this)),
      customRules_(new CustomRuleSection(*this, this)),
      prompt_(new CurrentPrompt(prompts, this)),
      clipboard_(clipboard) {
  // The first fill comes before the connection, so every object already has its values when the
  // first state change arrives and changed() is not sent for it.
  refreshTexts();
  updateScreens();
  connect(backend_, &ClientBackend::stateChanged, this, [this] {
    refreshTexts();
    updateScreens();
    Q_EMIT changed();
  });
  followApplicationState();
}

ClientBridge::~ClientBridge() = default;

// The texts are made once and passed on, so all the objects of one update speak the same language.
// The phase comes first because its reset() has to clear the login form before
// loginForm_->update() fills it from the new state.
void ClientBridge::updateScreens() {
  const AppText texts = appText();
  // The shell makes the screen of a new phase anew; the login card starts empty with it, and a
  // password typed into it is not kept once the dashboard shows.
  if (const QString now = phase(); now != phase_) {
    phase_ = now;
    loginForm_->reset();
    Q_EMIT phaseChanged();
  }
  assignAndNotify(this, busy_, state().busy, &ClientBridge::busyChanged);
  assignAndNotify(this, statusMessage_, statusMessage(), &ClientBridge::statusMessageChanged);
  assignAndNotify(this, baseUrl_, baseUrl(), &ClientBridge::baseUrlChanged);
  loginForm_->update(state());
  connection_->update(state(), texts);
  nodeSelector_->update(state(), texts);
  account_->update(state(), texts);
  referral_->update(state(), texts);
  devices_->update(state(), texts);
  notifications_->update(state(), texts);
  customRules_->update(state(), texts);
  prompt_->update(texts);
}

void ClientBridge::setInstance(ClientBridge* bridge) { gInstance = bridge; }

ClientBridge* ClientBridge::create(QQmlEngine*, QJSEngine*) {
  if (!gInstance) {
    qCCritical(lcUi) << "the QML engine asked for the client before one was registered";
    // The engine gets no object in this case, so setInstance() has to run before QML first uses
    // the client.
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
  // Without a QGuiApplication, as in a program with only a core application, there is no
  // foreground to follow.
  if (!app) return;
  wasActive_ = QGuiApplication::applicationState() == Qt::ApplicationActive;
  // Copied into the lambda, which keeps and changes its own copy between calls; this is why the
  // lambda is mutable.
  bool everActive = wasActive_;
  connect(app, &QGuiApplication::applicationStateChanged, this,
          [this, everActive](Qt::ApplicationState appState) mutable {
            const bool active = appState == Qt::ApplicationActive;
            // Needs a change from inactive to active and an earlier activation. Started inactive,
            // the run active, inactive, active refreshes only at the second active. Both flags are
            // updated after this test, since it needs their earlier values.
            if (active && !wasActive_ && everActive) {
              perform(actions::RefreshAfterResume{});
            }
            everActive = everActive || active;
            wasActive_ = active;
          });
}

AppText ClientBridge::appText() const {
  const std::optional<AppSession>& session = state().session;
  return AppText(session ? session->locale() : AppLocale::zh);
}

QString ClientBridge::phase() const {
  const ClientState& s = state();
  // Busy counts as splash only while there is no session; later work, such as a refresh, leaves
  // the current screen in place. A session without a token still belongs to the login screen.
  if (s.busy && !s.session) return u"splash"_s;
  if (!s.session || !s.session->authToken()) return u"login"_s;
  return u"dashboard"_s;
}

QString ClientBridge::locale() const {
  const std::optional<AppSession>& session = state().session;
  return value(session ? session->locale() : AppLocale::zh);
}

void ClientBridge::refreshTexts() {
  const AppLocale locale = appText().locale();
  // Runs on every state change, so the signal that makes bindings read the texts again is held
  // back unless the language really differs.
  if (textsLocale_ == locale) return;
  textsLocale_ = locale;
  Q_EMIT localeChanged();
}

QString ClientBridge::statusMessage() const {
  const std::optional<Notice>& notice = state().notice;
  return notice ? noticeText(*notice, appText().locale()) : QString();
}

QString ClientBridge::baseUrl() const {
  const std::optional<AppSession>& session = state().session;
  return session ? session->baseUrl() : QString();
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
  // Shows off until the real setting has been read, so a value from an earlier LoginStart does not
  // linger. A null pointer leaves it at off.
  startAtLogin_ = false;
  Q_EMIT startAtLoginChanged();
  if (loginStart_) launch(readLoginStart(), "reading the start at login");
}

QCoro::Task<> ClientBridge::readLoginStart() {
  QPointer<ClientBridge> self(this);
  // This copy keeps the object alive during the wait, even if setLoginStart() replaces the member
  // meanwhile.
  const std::shared_ptr<LoginStart> loginStart = loginStart_;
  const bool enabled = co_await loginStart->isEnabled();
  // An answer from a replaced LoginStart is dropped; it would overwrite the value of the new one.
  if (!self || loginStart_ != loginStart) co_return;
  startAtLogin_ = enabled;
  Q_EMIT startAtLoginChanged();
}

void ClientBridge::setStartAtLogin(bool enabled) {
  // One change at a time: a request made while another is running is ignored, not queued.
  if (!loginStart_ || loginStartBusy_) return;
  loginStartBusy_ = true;
  launch(changeLoginStart(enabled), "changing the start at login");
}

QCoro::Task<> ClientBridge::changeLoginStart(bool enabled) {
  QPointer<ClientBridge> self(this);
  const std::shared_ptr<LoginStart> loginStart = loginStart_;
  const QString error = co_await loginStart->setEnabled(enabled);
  // The setting is read back instead of assuming the request worked, so after a failure the screen
  // shows what is really set.
  const bool now = co_await loginStart->isEnabled();
  if (!self) co_return;
  loginStartBusy_ = false;
  startAtLogin_ = now;
  // Sent even if the value is the same as before, so that a control already switched by the user
  // is told to read it again.
  Q_EMIT startAtLoginChanged();
  if (!error.isEmpty()) showSnack(appText().startAtLoginFailed() + error, true);
}

QString ClientBridge::appVersion() const { return shownAppVersion(); }

QString ClientBridge::latencyText(const QVariant& latencyMs) const {
  return nimbo::latencyText(latencyFrom(latencyMs), appText());
}

QString ClientBridge::latencyTone(const QVariant& latencyMs) const {
  return latencyToneName(nimbo::latencyTone(latencyFrom(latencyMs)));
}

void ClientBridge::selectLocale(const QString& locale) {
  perform(actions::SelectLocale{fromValue<AppLocale>(locale)});
}

void ClientBridge::refresh() { launch(runRefresh(), "refresh"); }

// Counts overlapping refreshes so that refreshingChanged() is sent only at the first start and the
// last end. With two at once the counter goes 1, 2, 1, 0 and the signal is sent at the first 1 and
// at 0.
QCoro::Task<> ClientBridge::runRefresh() {
  QPointer<ClientBridge> self(this);
  ++refreshRuns_;
  if (refreshRuns_ == 1) Q_EMIT refreshingChanged();
  try {
    QCoro::Task<> refresh = backend_->perform(actions::Refresh{});
    co_await std::move(refresh);
  } catch (...) {
    // The counter must go down on failure too, or the screens would show a refresh without end.
    // The exception then goes on to guarded(), which logs it.
    if (self && --refreshRuns_ == 0) Q_EMIT refreshingChanged();
    throw;
  }
  if (self && --refreshRuns_ == 0) Q_EMIT refreshingChanged();
}

void ClientBridge::logout() { perform(actions::Logout{}); }

void ClientBridge::copyText(const QString& text, const QString& confirmation) {
  if (text.isEmpty()) return;
  if (clipboard_) clipboard_->setText(text);
  if (!confirmation.isEmpty()) showSnack(confirmation);
}

void ClientBridge::showSnack(const QString& message, bool error) {
  Q_EMIT snackRequested(message, error);
}

void ClientBridge::perform(ClientAction action) {
  // Read before the action is moved away on the next line. The name is a static string, so the
  // pointer stays valid for as long as the task runs.
  const char* what = actionName(action);
  launch(backend_->perform(std::move(action)), what);
}

void ClientBridge::launch(QCoro::Task<> task, const char* what) {
  // Started without waiting: the task runs on after its handle is dropped.
  guarded(std::move(task), what);
}

// Both parameters are kept in the coroutine's frame while the task runs, but `what` is only a
// pointer, so callers must pass a text that outlives the task, such as a literal.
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
