// The switch of the operating system's proxy setting that the local proxy mode flips on after a
// successful core start and puts back at every stop.
#pragma once

#include <QCoroTask>
#include <QString>
#include <optional>

namespace nimbo {

class DesktopSystemProxy {
 public:
  virtual ~DesktopSystemProxy() = default;

  // Points the system's proxy setting at host:port. None means the system now uses the local
  // proxy; a text means it does not and says why. Never fails.
  virtual QCoro::Task<std::optional<QString>> enable(QString host, int port) = 0;
  // Puts back what enable changed. Never fails; does nothing when nothing was changed.
  virtual QCoro::Task<> restore() = 0;
  // Puts back the settings that an earlier run of the client saved before it switched the proxy
  // on and never restored (it was killed or crashed), as long as the system still points at the
  // address that run wrote. Never fails; does nothing while this object holds a change itself.
  virtual QCoro::Task<> recoverPersistedSnapshot() = 0;
  // The label of the running mode when enable succeeded.
  virtual QString modeLabel() const = 0;
};

}  // namespace nimbo
