// What `nimbo` prints without --json: short labelled lines in the session's language, with the
// labels of the desktop client's text catalogue wherever it has one.
#pragma once

#include <QList>
#include <QStringList>

#include "controller/client_state.h"
#include "nodes/proxy_node.h"
#include "service_api/records.h"
#include "session/app_session.h"

namespace nimbo::cli {

// Whether device is this installation's binding.
bool isCurrentDevice(const UserDevice& device, const AppSession& session);

QStringList statusLines(const ClientState& state);
QStringList deviceLines(const QList<UserDevice>& devices, const AppSession& session);
QStringList notificationLines(const QList<AppNotification>& notifications, std::int64_t unreadCount,
                              AppLocale locale);
// One row per node in list order; the selected node is marked with "*".
QStringList nodeLines(const QList<ProxyNode>& nodes, const AppSession& session);
QStringList ruleLines(const QList<CustomRule>& rules, AppLocale locale);
// The connection view on one line: status, node and detail.
QString connectionLine(const ConnectionStateView& view, AppLocale locale);

}  // namespace nimbo::cli
