// The commands of `nimbo`, one coroutine each; every one gives the process's exit code and
// leaves the controller shut down (core stopped, system proxy put back).
#pragma once

#include <QCoroTask>

#include "cli/command_context.h"

namespace nimbo::cli {

QCoro::Task<int> runLogin(CommandContext& context);
QCoro::Task<int> runRegister(CommandContext& context);
QCoro::Task<int> runLogout(CommandContext& context);
QCoro::Task<int> runStatus(CommandContext& context);
QCoro::Task<int> runRefresh(CommandContext& context);
QCoro::Task<int> runLocale(CommandContext& context);
QCoro::Task<int> runNotifications(CommandContext& context);
QCoro::Task<int> runDevices(CommandContext& context);
QCoro::Task<int> runNodes(CommandContext& context);
QCoro::Task<int> runConfig(CommandContext& context);
QCoro::Task<int> runDiagnose(CommandContext& context);
QCoro::Task<int> runRules(CommandContext& context);
QCoro::Task<int> runConnect(CommandContext& context);

}  // namespace nimbo::cli
