// The node list, the configuration a connect would run, and the core diagnosis.
#include <algorithm>

#include "cli/commands.h"
#include "cli/json_views.h"
#include "cli/text_views.h"
#include "controller/error_messages.h"
#include "core/process_sing_box_controller.h"
#include "core/sing_box_core_exception.h"
#include "core_config/client_config.h"
#include "nodes/node_selection.h"

namespace nimbo::cli {
namespace {

using namespace Qt::Literals::StringLiterals;

// Wraps a bare code in the core's exception type, so that it gets its words from errorNotice and
// noticeText like a failure that was thrown.
QString coreErrorText(const QString& code, AppLocale locale) {
  return noticeText(errorNotice(SingBoxCoreException(code)), locale);
}

// Tags must match exactly, case included. An empty list matches nothing, so runConfig then refuses
// whatever node was named.
bool hasNode(const QList<ProxyNode>& nodes, const QString& tag) {
  return std::any_of(nodes.begin(), nodes.end(),
                     [&](const ProxyNode& node) { return node.tag() == tag; });
}

// The service's configuration and its nodes: the ones the account load downloaded, else a
// fresh download, whose refusal says why there is none (no plan, no binding).
struct ConfigSource {
  // Either this or error is set, never both: configSource fills one of them on each of its paths.
  std::optional<Json> config;
  QList<ProxyNode> nodes;
  std::optional<QString> error;
};

// Downloads only when the loaded state holds no configuration. A refusal comes back as text in
// error instead of an exception, so runConfig can finish the context first and report afterwards.
QCoro::Task<ConfigSource> configSource(CommandContext& context) {
  const ClientState& state = context.state();
  if (state.clientConfig) co_return ConfigSource{state.clientConfig, state.nodes, std::nullopt};
  // The coroutine's own copy, so the ids and tokens used for the request cannot change while the
  // download is suspended.
  const AppSession session = context.session();
  const std::optional<QString>& deviceToken = session.deviceToken();
  const std::optional<ApiClient> api = context.controller().apiClient();
  // A request needs both a device token and an API client. The context's own device notice is
  // preferred as the reason, with the general "not bound" text as the fallback.
  if (!deviceToken || !api) {
    const QString reason = context.deviceNotice().value_or(context.text().deviceNotBound());
    co_return ConfigSource{std::nullopt, {}, reason};
  }
  const ApiClient& client = *api;
  // Holds whatever the download or the parsing throws, so both kinds of failure are worded in one
  // place below.
  std::exception_ptr failure;
  try {
    Json config = co_await client.fetchClientConfig(session.deviceId(), *deviceToken,
                                                    session.authToken().value_or(QString()));
    // Parsed before the return below moves the configuration away.
    QList<ProxyNode> nodes = context.controller().parseNodesWithMeta(config);
    co_return ConfigSource{std::move(config), std::move(nodes), std::nullopt};
  } catch (...) {
    failure = std::current_exception();
  }
  co_return ConfigSource{std::nullopt, {}, noticeText(errorNotice(failure), context.locale())};
}

}  // namespace

// Each way out passes through finish before it returns, early failures included.
QCoro::Task<int> runNodes(CommandContext& context) {
  co_await context.load();
  if (!context.signedIn()) {
    co_await context.finish();
    co_return context.failNotSignedIn();
  }
  if (const auto failure = context.loadFailure()) {
    co_await context.finish();
    co_return context.fail(*failure);
  }
  const ClientState& state = context.state();
  // A copy, because it may be replaced below. If the load brought no configuration, this list
  // stands even without measuring.
  QList<ProxyNode> nodes = state.nodes;
  // Without measuring, the probes of the load gave up at once: list the nodes as unmeasured.
  if (!context.invocation().measure && state.clientConfig) {
    nodes = sortedNodes(context.controller().parseNodesWithMeta(*state.clientConfig));
  }
  if (context.invocation().json) {
    context.console().printJson(nodesJson(nodes));
  } else {
    for (const QString& line : nodeLines(nodes, context.session())) {
      context.console().print(line);
    }
  }
  // The notice does not fail the command: the list is already printed and the exit code stays
  // success.
  if (const auto notice = context.deviceNotice()) context.notice(*notice);
  co_await context.finish();
  co_return kExitSuccess;
}

// Choices on the command line win over the session's, but unlike runConnect this command does not
// select them in the controller. The result is printed as JSON whether or not the invocation asks
// for JSON.
QCoro::Task<int> runConfig(CommandContext& context) {
  const Invocation& invocation = context.invocation();
  co_await context.load();
  if (!context.signedIn()) {
    co_await context.finish();
    co_return context.failNotSignedIn();
  }
  if (const auto failure = context.loadFailure()) {
    co_await context.finish();
    co_return context.fail(*failure);
  }
  // Must come before finish, since it may still need the controller's API client for a download.
  // What follows finish only computes and prints.
  const ConfigSource source = co_await configSource(context);
  co_await context.finish();
  if (source.error) co_return context.fail(*source.error);

  const AppSession& session = context.session();
  std::optional<QString> tag;
  if (invocation.node) {
    // A named node that is not in the list is an error; there is no fall back to the session's
    // selection.
    if (!hasNode(source.nodes, *invocation.node)) {
      co_return context.fail(context.text().noSuchNode(*invocation.node));
    }
    tag = invocation.node;
  } else {
    // The node a connect tries first.
    tag = selectNodeTag(source.nodes, session.nodeSelectionMode(), session.selectedNodeTag());
  }
  // Without a configuration there are no nodes either.
  if (!tag || !source.config) {
    co_return context.fail(coreErrorText(u"no_candidate_nodes"_s, context.locale()));
  }

  const RoutingMode routing = invocation.routing.value_or(session.routingMode());
  // effectiveConnectionMode is applied last, so it also decides over a mode given on the command
  // line.
  const ConnectionMode mode =
      effectiveConnectionMode(invocation.mode.value_or(session.connectionMode()));
  const Json prepared =
      prepareClientConfig(*source.config, *tag, routing, context.state().customRules);
  // The same prepared document takes one of two shapes: the desktop process form for localProxy,
  // the tunnel service form for any other mode.
  if (mode == ConnectionMode::localProxy) {
    context.console().printJson(buildDesktopProcessConfig(prepared));
    co_return kExitSuccess;
  }
  context.console().printJson(tunnelServiceConfig(prepared));
  co_return kExitSuccess;
}

// Works from the stored session and a core controller of its own, so it neither loads the account
// nor checks for a sign-in.
QCoro::Task<int> runDiagnose(CommandContext& context) {
  const AppSession session = co_await context.storedSession();
  const ConnectionMode mode = effectiveConnectionMode(session.connectionMode());
  const std::unique_ptr<SingBoxController> core =
      createPlatformSingBoxController(mode, context.coreOptions());
  const SingBoxDiagnostics diagnostics = co_await core->diagnose();

  std::optional<QString> program;
  std::optional<QString> version;
  // Only in this mode is there a program to name. Otherwise both values stay empty: JSON shows
  // them as null and the text report leaves their lines out.
  if (mode == ConnectionMode::localProxy) {
    // A path set in the context is taken as it is, without a search.
    if (context.paths().corePath.isEmpty()) {
      program = co_await resolveSingBoxBinary();
    } else {
      program = context.paths().corePath;
    }
    try {
      version = co_await readSingBoxVersion(*program);
    } catch (const std::exception&) {
      // The diagnosis already says why the core cannot be used.
    }
  }
  // Read after diagnose, so that lines logged during the diagnosis can be included.
  const QString logs = core->recentLogs();
  const auto optionalText = [](const std::optional<QString>& text) {
    return text ? Json(text->toStdString()) : Json(nullptr);
  };
  if (context.invocation().json) {
    context.console().printJson(Json{{"connectionMode", value(mode).toStdString()},
                                     {"corePath", optionalText(program)},
                                     {"version", optionalText(version)},
                                     {"available", diagnostics.available},
                                     {"error", optionalText(diagnostics.error)},
                                     {"recentLogs", logs.toStdString()}});
  } else {
    const AppText text(session.locale());
    context.console().print(text.diagnoseMode(label(mode)));
    if (program) context.console().print(text.diagnoseProgram(*program));
    if (version) context.console().print(text.diagnoseVersion(*version));
    context.console().print(diagnostics.available ? text.diagnoseAvailable()
                                                  : text.diagnoseUnavailable());
    context.console().print(text.diagnoseLogs());
    context.console().print(logs);
  }
  // Checked only after the whole report is out, so a script still gets the document, with
  // "available" false, when the command fails.
  if (!diagnostics.available) {
    co_return context.fail(diagnostics.error.value_or(u"sing-box unavailable"_s));
  }
  co_return kExitSuccess;
}

}  // namespace nimbo::cli
