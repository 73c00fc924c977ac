#include "cli/command_context.h"

#include <QCoroTimer>

#include "service_api/base_url.h"
#include "text/app_text.h"
#include "wiring/client_wiring.h"

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

// What the account load shows when the plan's device limit keeps this device unbound.
const QString kDeviceLimitNotice =
    u"设备数量已达到套餐上限。请在账号页解绑旧设备后点击刷新重新绑定本机。"_s;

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

QCoro::Task<> CommandContext::load() {
  co_await controller_->start();
  co_await settle();
}

QCoro::Task<> CommandContext::settle() {
  // One pass of the event loop first: a core that ended is reported through queued events.
  co_await QCoro::sleepFor(0ms);
  co_await controller_->idle();
}

QCoro::Task<> CommandContext::finish() {
  co_await controller_->shutdown();
  co_await settle();
}

AppLocale CommandContext::locale() const {
  const ClientState& s = controller_->state();
  return s.session ? s.session->locale() : AppLocale::zh;
}

QString CommandContext::pick(QStringView chinese, QStringView english) const {
  return (locale() == AppLocale::en ? english : chinese).toString();
}

bool CommandContext::signedIn() const {
  const ClientState& s = controller_->state();
  return s.session && s.session->authToken() && !s.session->authToken()->isEmpty();
}

std::optional<QString> CommandContext::loadFailure() const {
  if (prompts_.sessionExpired()) return expiredText();
  const std::optional<QString>& message = controller_->state().statusMessage;
  if (message && !message->isEmpty() && *message != kDeviceLimitNotice) return message;
  return std::nullopt;
}

std::optional<QString> CommandContext::deviceNotice() const {
  const std::optional<QString>& message = controller_->state().statusMessage;
  if (message && *message == kDeviceLimitNotice) return message;
  return std::nullopt;
}

int CommandContext::fail(const QString& text) {
  console_.printError(AppText(locale()).message(text));
  return kExitFailure;
}

int CommandContext::failNotSignedIn() {
  return fail(pick(u"尚未登录，请先运行 nimbo login。", u"Not signed in. Run nimbo login first."));
}

int CommandContext::usage(const QString& message) {
  console_.printError(message);
  console_.printError(usageText(invocation_.command));
  return kExitUsage;
}

QString CommandContext::expiredText() const {
  return pick(u"登录已过期，请运行 nimbo login 重新登录。",
              u"Your login has expired. Run nimbo login to sign in again.");
}

void CommandContext::notice(const QString& text) {
  console_.printError(AppText(locale()).message(text));
}

void CommandContext::printBillingNotice(const Prompt& prompt) {
  QString text = prompt.title + pick(u"：", u": ") + prompt.text;
  const ClientState& s = controller_->state();
  if (s.session) {
    const QUrl plans = userCenterUri(s.session->baseUrl(), platformName(), u"plans"_s);
    text += u'\n' + pick(u"套餐中心：", u"Plan center: ") + plans.toString();
  }
  notice(text);
}

}  // namespace nimbo::cli
