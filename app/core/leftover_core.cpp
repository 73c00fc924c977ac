/*
 * Keeps a record of the running core in the preferences store, and on a later run uses it to end a
 * core that outlived its client. A process is matched by id, start time and program together, so a
 * reused id alone is not enough. Saving and clearing are handed to the preferences thread, except
 * when forgetCoreNow is called directly. endLeftoverCore looks at the client before the core, then
 * ends the core, removes its folder and clears the record.
 */
#include "core/leftover_core.h"

#include <QCoroTimer>
#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <chrono>
#include <functional>

#include "core/core_lifetime.h"
#include "session/preferences_thread.h"

namespace nimbo {
namespace {

Q_LOGGING_CATEGORY(lcLeftoverCore, "nimbo.core")

using namespace std::chrono_literals;

// A killed process is gone within milliseconds; one stuck in the kernel is not waited for long.
constexpr auto kGoneWait = 2s;
// With the 2 s limit this allows at most 100 sleeps: 2000 ms / 20 ms.
constexpr auto kGonePoll = 20ms;

Json identityJson(const ProcessIdentity& identity) {
  return Json{{"started", identity.startTime}, {"program", identity.program}};
}

// A part that is no object, or whose two values are not both strings, gives no identity;
// endLeftoverCore then touches neither process nor folder and only clears the record.
std::optional<ProcessIdentity> identityOf(const Json& record, std::string_view key) {
  const Json& part = member(record, key);
  if (!part.is_object()) return std::nullopt;
  const Json& started = member(part, "started");
  const Json& program = member(part, "program");
  if (!started.is_string() || !program.is_string()) return std::nullopt;
  return ProcessIdentity{started.get<std::string>(), program.get<std::string>()};
}

// An empty optional never equals a value, so a process that cannot be identified counts as not
// running.
bool stillRuns(std::int64_t pid, const ProcessIdentity& identity) {
  return identifyProcess(pid) == identity;
}

// Only a folder of the kind the process controller makes is removed, never what a damaged or
// planted record names otherwise.
void removeLeftoverFolder(const QString& path) {
  if (path.isEmpty()) return;
  const QFileInfo folder(path);
  // The folder must lie directly in the temporary folder. With /tmp, the path
  // /tmp/nimbo_client_sing_box_a1b2c3 passes, while /tmp/x/nimbo_client_sing_box_a1b2c3 is refused
  // because its parent is /tmp/x.
  if (!folder.isAbsolute() || folder.isSymLink() || !folder.isDir() ||
      !folder.fileName().startsWith(QStringLiteral("nimbo_client_sing_box_")) ||
      QDir::cleanPath(folder.absolutePath()) != QDir::cleanPath(QDir::tempPath())) {
    return;
  }
  if (!QDir(path).removeRecursively()) qCWarning(lcLeftoverCore) << "Cannot remove" << path;
}

}  // namespace

QCoro::Task<bool> recordStartedCore(SystemProxySnapshotStore store, std::int64_t pid,
                                    QString folder) {
  const std::optional<ProcessIdentity> core = identifyProcess(pid);
  const std::int64_t clientPid = currentProcessId();
  const std::optional<ProcessIdentity> client = identifyProcess(clientPid);
  if (!core || !client) {
    qCWarning(lcLeftoverCore) << "Cannot identify the core" << pid << "to record it";
    co_return false;
  }
  const Json record = {{"pid", pid},
                       {"core", identityJson(*core)},
                       {"folder", folder.toStdString()},
                       {"client_pid", clientPid},
                       {"client", identityJson(*client)}};
  bool saved = false;
  // The lambda refers to locals of this coroutine, so the write must be awaited before saved is
  // read.
  std::function<void()> write = [&] { saved = store.saveCore(record); };
  co_await onPreferencesThread(std::move(write));
  co_return saved;
}

void forgetCoreNow(const SystemProxySnapshotStore& store, std::int64_t pid) {
  const std::optional<Json> record = store.loadCore();
  if (record && asInt(member(*record, "pid")) == pid) store.clearCore();
}

QCoro::Task<> forgetCore(SystemProxySnapshotStore store, std::int64_t pid) {
  std::function<void()> write = [&] { forgetCoreNow(store, pid); };
  co_await onPreferencesThread(std::move(write));
}

QCoro::Task<> endLeftoverCore(QString preferencesPath) {
  const SystemProxySnapshotStore store(preferencesPath);
  const std::optional<Json> record = store.loadCore();
  if (!record) co_return;
  const std::int64_t pid = asInt(member(*record, "pid"));
  const std::int64_t clientPid = asInt(member(*record, "client_pid"));
  const std::optional<ProcessIdentity> core = identityOf(*record, "core");
  const std::optional<ProcessIdentity> client = identityOf(*record, "client");
  if (pid > 0 && core && client) {
    if (stillRuns(clientPid, *client)) {
      // A client on the same preferences (another one, or this very process) still runs it; its
      // port is in use for a reason.
      co_return;
    }
    if (stillRuns(pid, *core)) {
      qCInfo(lcLeftoverCore) << "Ending the core" << pid << "that an earlier run left behind";
      endProcessNow(pid, *core);
      for (auto waited = 0ms; waited < kGoneWait && stillRuns(pid, *core); waited += kGonePoll) {
        co_await QCoro::sleepFor(kGonePoll);
      }
    }
    // Checked again because the loop also ends on the time limit: a core that still runs keeps its
    // folder. A core that was gone before this run gets its folder removed here too.
    if (!stillRuns(pid, *core)) removeLeftoverFolder(textOr(*record, "folder", {}));
  }
  std::function<void()> clear = [&] { store.clearCore(); };
  co_await onPreferencesThread(std::move(clear));
}

}  // namespace nimbo
