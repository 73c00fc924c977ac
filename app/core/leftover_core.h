// The local core a client started is recorded in the preferences file with its identity and
// that of the client. A client that ended without stopping it (killed, crashed) left it holding
// the local port; the next client ends it before it connects.
#pragma once

#include <QCoroTask>
#include <QString>
#include <cstdint>

#include "json/json.h"
#include "system_proxy/system_proxy_snapshot_store.h"

namespace nimbo {

// Records pid, a core that this process has just started with its configuration in folder;
// false when it could not be identified or written. The file is written on the preferences
// thread.
QCoro::Task<bool> recordStartedCore(SystemProxySnapshotStore store, std::int64_t pid,
                                    QString folder);

// Drops the record when it is that of pid (another client may have recorded its own since).
// forgetCoreNow does it on the calling thread, for a caller that cannot wait (a destructor).
QCoro::Task<> forgetCore(SystemProxySnapshotStore store, std::int64_t pid);
void forgetCoreNow(const SystemProxySnapshotStore& store, std::int64_t pid);

// Ends the recorded core when it still runs the recorded program since the recorded time and
// the client that started it has ended; a process that merely has the same id, or a core that
// its running client (this process included) still owns, is left alone. Waits until the ended core
// is gone, then removes the configuration folder it was left with. Never fails.
QCoro::Task<> endLeftoverCore(QString preferencesPath);

}  // namespace nimbo
