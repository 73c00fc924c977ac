#include "cli/command_context.h"

#include <QCoroTimer>
#include <stdexcept>

#include "service_api/base_url.h"
#include "text/app_text.h"
#include "wiring/client_wiring.h"

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

}  // namespace

CommandContext::CommandContext(Invocation invocation, Console& console)
    : invocation_(std::move(invocation)),
      console_(console),
      paths_(resolvePaths(invocation_, QProcessEnvironment::systemEnvironment())),
      prompts_(invocation_.yes),
      notifier_(std::make_shared<TerminalNotifier>()),
      tunnel_(wireTunnelChannel()) {
  coreOptions_.preferencesPath = paths_.preferencesPath;
  coreOptions_.corePath = paths_.corePath;
  coreOptions_.nativeTunnelController = tunnel_.nativeTunnelController;

  ClientWiring wiring;
  wiring.preferencesPath = paths_.preferencesPath;
  wiring.corePath = paths_.corePath;
  wiring.nativeTunnelController = tunnel_.nativeTunnelController;
  wiring.notifier = notifier_;
  // A run that was killed while connected left the system proxy pointing at the local port. Only
  // a connect takes the port over; any other command may run beside a connected client on the
  // same preferences and must leave its system proxy alone.
  wiring.recoverSystemProxy = invocation_.command == Command::connect;
  wiring.prompts = &prompts_;
  wiring.urlLauncher = &urlLauncher_;
  ClientControllerDeps deps = wireClientController(wiring);
  store_ = deps.store;
  if (!invocation_.measure) {
    // Every probe gives up at once, so the account load does not wait for the nodes.
    deps.probeLimits = LatencyProbeLimits{12, 1, 0ms};
  }
  controller_ = std::make_unique<ClientController>(std::move(deps));
}

CommandContext::~CommandContext() = default;

QCoro::Task<AppSession> CommandContext::storedSession() {
  const std::shared_ptr<SessionStore> store = store_;
  co_return co_await store->load();
}

QCoro::Task<AccountOutcome> CommandContext::load() {
  accountOutcome_ = co_await controller_->start();
  co_await settle();
  co_return accountOutcome_;
}

QCoro::Task<> CommandContext::settle() {
  // One pass of the event loop first: a core that ended is reported through queued events.
  co_await QCoro::sleepFor(0ms);
  co_await controller_->idle();
}

QCoro::Task<> CommandContext::finish() {
  co_await controller_->shutdown();
  co_await settle();
  // The controller keeps a change it could not store for as long as it runs; a command ends
  // with it, so the change is lost, and the command fails with the reason.
  if (const std::exception_ptr failure = controller_->sessionStoreFailure();
      failure && !storeFailureReported_) {
    storeFailureReported_ = true;
    std::rethrow_exception(failure);
  }
}

AppLocale CommandContext::locale() const {
  const ClientState& s = controller_->state();
  return s.session ? s.session->locale() : AppLocale::zh;
}

bool CommandContext::signedIn() const {
  const ClientState& s = controller_->state();
  if (!s.session) return false;
  const std::optional<QString>& token = s.session->authToken();
  return token && !token->isEmpty();
}

const AppSession& CommandContext::session() const {
  const std::optional<AppSession>& session = controller_->state().session;
  if (!session) throw std::logic_error("no session is loaded");
  return *session;
}

std::optional<QString> CommandContext::noticeWords() const {
  const std::optional<Notice>& notice = controller_->state().notice;
  if (!notice) return std::nullopt;
  return noticeText(*notice, locale());
}

std::optional<QString> CommandContext::loadFailure() const {
  if (prompts_.sessionExpired() || accountOutcome_ == AccountOutcome::sessionExpired) {
    return expiredText();
  }
  if (accountOutcome_ == AccountOutcome::failed) return noticeWords().value_or(QString());
  return std::nullopt;
}

QString CommandContext::actionFailure() const {
  if (prompts_.sessionExpired()) return expiredText();
  return noticeWords().value_or(QString());
}

std::optional<QString> CommandContext::deviceNotice() const {
  if (accountOutcome_ != AccountOutcome::loadedUnbound) return std::nullopt;
  return noticeWords();
}

int CommandContext::fail(const QString& text) {
  console_.printError(AppText(locale()).message(text));
  return kExitFailure;
}

int CommandContext::failNotSignedIn() { return fail(text().notSignedInRunLogin()); }

int CommandContext::usage(const QString& message) {
  console_.printError(message);
  console_.printError(usageText(invocation_.command));
  return kExitUsage;
}

QString CommandContext::expiredText() const { return text().loginExpiredRunLogin(); }

void CommandContext::notice(const QString& text) {
  console_.printError(AppText(locale()).message(text));
}

void CommandContext::printBillingNotice(const Prompt& prompt) {
  const AppText words = text();
  const PromptWords question = promptWords(prompt, locale());
  QString shown = words.titledNotice(question.title, question.text);
  const ClientState& s = controller_->state();
  if (s.session) {
    const QUrl plans = userCenterUri(s.session->baseUrl(), platformName(), u"plans"_s);
    shown += u'\n' + words.planCenterAddress(plans.toString());
  }
  notice(shown);
}

}  // namespace nimbo::cli
