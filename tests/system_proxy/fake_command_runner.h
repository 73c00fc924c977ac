// A scripted stand-in for the outside commands. Used only for the failures that real programs
// cannot be made to produce here (reg.exe and PowerShell failing in particular ways); the normal
// paths run against real gsettings, kwriteconfig and Wine's reg.exe.
#pragma once

#include <QCoroTask>
#include <QList>
#include <QStringList>
#include <functional>
#include <utility>

#include "program_run/command_runner.h"

namespace nimbo::test {

class FakeCommandRunner : public CommandRunner {
 public:
  struct Call {
    QString program;
    QStringList arguments;
    // The command line as one text, for readable expectations.
    QString line() const { return (QStringList{program} + arguments).join(u' '); }
  };
  using Script = std::function<NetworkSetupResult(const Call&)>;

  explicit FakeCommandRunner(Script script = {}) : script_(std::move(script)) {}

  QCoro::Task<NetworkSetupResult> run(QString program, QStringList arguments) override {
    Call call{std::move(program), std::move(arguments)};
    calls_.append(call);
    if (onCall_) onCall_(call);
    co_return script_ ? script_(call) : NetworkSetupResult{true, {}, {}};
  }

  void setScript(Script script) { script_ = std::move(script); }
  // Observes each call before it is answered (to look at other state at that moment).
  void setOnCall(std::function<void(const Call&)> onCall) { onCall_ = std::move(onCall); }
  const QList<Call>& calls() const { return calls_; }
  QStringList lines() const {
    QStringList all;
    for (const Call& call : calls_) all.append(call.line());
    return all;
  }
  void clear() { calls_.clear(); }

 private:
  Script script_;
  std::function<void(const Call&)> onCall_;
  QList<Call> calls_;
};

}  // namespace nimbo::test
