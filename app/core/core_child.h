// Sets up the local core's process before it starts, so that it does not outlive the client.
#pragma once

class QProcess;

namespace nimbo {

// Linux: the child arms the parent-death signal before the core program starts.
void tieCoreToClient(QProcess& process);

}  // namespace nimbo
