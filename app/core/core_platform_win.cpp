#include <windows.h>

#include <QFileInfo>
#include <QProcess>
#include <memory>
#include <string>
#include <vector>

#include "core/core_child.h"
#include "core/core_lifetime.h"
#include "core/process_sing_box_controller.h"

namespace nimbo {

using namespace Qt::Literals::StringLiterals;

QString currentTargetDirectory() { return QStringLiteral("windows/x64"); }

QString coreProgramName() { return QStringLiteral("sing-box.exe"); }

// The installation folder under Program Files is writable by administrators only; the client
// does not second-guess the access rules of a folder the user chose with SING_BOX_PATH.
std::optional<QString> coreCandidateProblem(const QString& path) {
  const QFileInfo info(path);
  if (!info.exists()) return path + u": no such file"_s;
  if (!info.isFile()) return path + u" is not a regular file"_s;
  return std::nullopt;
}

namespace {

// The extended start-up information of one start: it must live until CreateProcess returns,
// which QProcess calls right after the modifier, so it is kept by the modifier itself.
struct JobStartup {
  STARTUPINFOEXW info{};
  std::vector<char> attributes;
  HANDLE job = nullptr;

  JobStartup() = default;
  JobStartup(const JobStartup&) = delete;
  JobStartup& operator=(const JobStartup&) = delete;
  ~JobStartup() { release(); }

  void release() {
    if (info.lpAttributeList != nullptr) DeleteProcThreadAttributeList(info.lpAttributeList);
    info.lpAttributeList = nullptr;
  }

  // Puts the job into the start-up attributes; false leaves QProcess's arguments as they are.
  bool prepare(QProcess::CreateProcessArguments& arguments) {
    release();
    std::string error;
    job = static_cast<HANDLE>(clientJobObject(error));
    if (job == nullptr) return false;
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    attributes.assign(size, 0);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributes.data());
    if (!InitializeProcThreadAttributeList(list, 1, 0, &size)) return false;
    if (!UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job, sizeof job,
                                   nullptr, nullptr)) {
      DeleteProcThreadAttributeList(list);
      return false;
    }
    info.StartupInfo = *arguments.startupInfo;
    info.StartupInfo.cb = sizeof info;
    info.lpAttributeList = list;
    arguments.startupInfo = &info.StartupInfo;
    arguments.flags |= EXTENDED_STARTUPINFO_PRESENT;
    return true;
  }
};

}  // namespace

// Windows has no parent-death signal: the core is created inside the client's job, whose end
// (when the client ends in any way) ends it. Without the attribute it joins the job once it runs.
void tieCoreToClient(QProcess& process) {
  auto startup = std::make_shared<JobStartup>();
  process.setCreateProcessArgumentsModifier(
      [startup](QProcess::CreateProcessArguments* arguments) { startup->prepare(*arguments); });
}

}  // namespace nimbo
