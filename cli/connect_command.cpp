// `nimbo connect`: store the choices, connect, stay in the foreground reporting every change of
// the connection until the process is asked to end, then stop the core and put the system proxy
// back.
#include <QCoroTimer>
#include <algorithm>

#include "cli/commands.h"
#include "cli/json_views.h"
#include "cli/text_views.h"
#include "core/process_sing_box_controller.h"
#include "end_requests/end_request_watcher.h"

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;
using namespace std::chrono_literals;

bool hasNode(const QList<ProxyNode>& nodes, const QString& tag) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const ProxyNode& node) { return node.tag() == tag; });
}

// Prints the events of a running connection: one line each, or one JSON object a line.
class EventPrinter {
 public:
  explicit EventPrinter(CommandContext& context) : context_(context) {}

  void connection(const ConnectionStateView& view) {
    if (shown_ == view) return;
    shown_ = view;
    if (context_.invocation().json) {
      context_.console().printJsonLine(
          Json{{"event", "connection"}, {"connection", connectionJson(view)}});
    } else {
      context_.console().print(connectionLine(view, context_.locale()));
    }
  }

  void notification(const QString& title, const QString& body) {
    if (context_.invocation().json) {
      context_.console().printJsonLine(Json{
          {"event", "notification"}, {"title", title.toStdString()}, {"body", body.toStdString()}});
    } else {
      context_.console().print(context_.text().notificationLine(title) +
                               (body.isEmpty() ? QString() : u" — "_s + body));
    }
  }

 private:
  CommandContext& context_;
  std::optional<ConnectionStateView> shown_;
};

// Why a connect attempt ended without a connection. The controller's notice says it best (the
// core's or the service's words, or the device limit that keeps this computer unbound).
QString connectFailure(CommandContext& context, ConnectOutcome outcome) {
  if (context.prompts().sessionExpired() || outcome == ConnectOutcome::sessionExpired) {
    return context.expiredText();
  }
  if (const auto notice = context.noticeWords(); notice && !notice->isEmpty()) return *notice;
  if (outcome == ConnectOutcome::notBound) return context.text().deviceNotBoundCannotConnect();
  return context.text().connectFailed();
}

// A local core that exited on its own: the process controller has already put the system
// proxy back and the controller shows the connection lost; the command says why.
bool localCoreExited(ClientController& controller) {
  const auto* local = dynamic_cast<const ProcessSingBoxController*>(&controller.coreController());
  return local != nullptr && local->processId() == 0;
}

QString coreExitText(CommandContext& context) {
  QString text = context.text().coreExited();
  const QStringList logs = context.controller().coreController().recentLogs().split(u'\n');
  for (const QString& line : logs.mid(std::max<qsizetype>(logs.size() - 5, 0))) {
    text += u'\n' + line;
  }
  return text;
}

// Stores the choices given on the command line before anything is started, so that they stay
// even when the connect fails.
QCoro::Task<> storeChoices(CommandContext& context) {
  const Invocation& invocation = context.invocation();
  ClientController& controller = context.controller();
  if (invocation.mode) co_await controller.selectConnectionMode(*invocation.mode);
  if (invocation.routing) co_await controller.selectRoutingMode(*invocation.routing);
  if (invocation.node) {
    co_await controller.selectNode(*invocation.node);
  } else if (invocation.smart) {
    co_await controller.selectSmartNode();
  }
}

}  // namespace

QCoro::Task<int> runConnect(CommandContext& context) {
  const Invocation& invocation = context.invocation();
  // Watched from the start: an end request while connecting still ends in a clean stop.
  EndRequestWatcher::Options watchOptions;
  watchOptions.ignoreBrokenPipe = true;
  EndRequestWatcher endRequests(watchOptions);
  EventPrinter printer(context);
  bool connected = false;
  context.prompts().onBillingNotice = [&context](const Prompt& prompt) {
    context.printBillingNotice(prompt);
  };
  context.prompts().onSessionExpired = [&] {
    if (connected) context.notice(context.expiredText());
  };
  context.notifier().sink = [&printer](const QString& title, const QString& body) {
    printer.notification(title, body);
  };
  const auto cancelled = [&context]() -> int {
    return context.fail(context.text().connectCancelled());
  };

  co_await context.load();
  if (!context.signedIn()) {
    co_await context.finish();
    co_return context.failNotSignedIn();
  }
  if (context.prompts().sessionExpired()) {
    co_await context.finish();
    co_return context.fail(context.expiredText());
  }
  if (invocation.node && !context.state().nodes.isEmpty() &&
      !hasNode(context.state().nodes, *invocation.node)) {
    co_await context.finish();
    co_return context.fail(context.text().noSuchNode(*invocation.node));
  }
  co_await storeChoices(context);
  if (endRequests.received()) {
    co_await context.finish();
    co_return cancelled();
  }
  ClientController& controller = context.controller();
  bool stopping = false;
  bool lost = false;
  const QMetaObject::Connection watch =
      QObject::connect(&controller, &ClientController::stateChanged, &endRequests, [&] {
        const ConnectionStateView& view = context.state().connection;
        printer.connection(view);
        if (connected && !stopping && view.status == TunnelStatus::disconnected) lost = true;
      });

  const ConnectOutcome outcome = co_await controller.toggleConnection();
  // A core that ended at once may already have taken the connection along.
  if (outcome != ConnectOutcome::connected ||
      context.state().connection.status != TunnelStatus::connected) {
    const QString reason = connectFailure(context, outcome);
    stopping = true;
    co_await context.finish();
    QObject::disconnect(watch);
    printer.connection(ConnectionStateView::disconnectedView());
    co_return context.fail(reason);
  }
  connected = true;
  if (const auto warning = context.noticeWords()) context.notice(*warning);

  std::optional<QString> lostReason;
  bool coreExited = false;
  while (!endRequests.received() && !lost && !coreExited) {
    co_await QCoro::sleepFor(100ms);
    coreExited = localCoreExited(controller);
  }
  // The controller also shows a core that ended as a lost connection; the core's own words
  // say more.
  if (!coreExited) coreExited = localCoreExited(controller);
  if (coreExited) lostReason = coreExitText(context);

  stopping = true;
  if (lost && !coreExited) {
    lostReason = context.noticeWords().value_or(context.text().connectionEnded());
  }
  co_await context.finish();
  QObject::disconnect(watch);
  printer.connection(ConnectionStateView::disconnectedView());
  if (lostReason) co_return context.fail(*lostReason);
  co_return kExitSuccess;
}

}  // namespace nimbo::cli
