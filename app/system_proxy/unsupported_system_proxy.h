// A desktop whose proxy setting the client cannot switch: the core still runs and the user is
// told to point the system at the local port by hand.
#pragma once

#include "system_proxy/desktop_system_proxy.h"

namespace nimbo {

class UnsupportedSystemProxy : public DesktopSystemProxy {
 public:
  // desktop names the desktop as the session reports it; empty when unknown.
  explicit UnsupportedSystemProxy(QString desktop);

  QCoro::Task<std::optional<QString>> enable(QString host, int port) override;
  QCoro::Task<> restore() override;
  QCoro::Task<> recoverPersistedSnapshot() override;
  QString modeLabel() const override;

 private:
  QString desktop_;
};

}  // namespace nimbo
