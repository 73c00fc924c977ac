// What the screens need from the client: its state, a signal on every change, and the
// operations they start. ControllerBackend serves it from the real ClientController; tests feed
// the bridge a backend whose state they set directly.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include "controller/client_controller.h"
#include "controller/client_state.h"
#include "core/native_tunnel_controller.h"
#include "ui/client_action.h"

namespace nimbo {

class ClientBackend : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~ClientBackend() override = default;

  virtual const ClientState& state() const = 0;

  // Runs one operation of the screens; what it changes reaches them through the state.
  virtual QCoro::Task<> perform(ClientAction action) = 0;
  // True when the account now exists.
  virtual QCoro::Task<bool> registerAccount(actions::Register form) = 0;

  // The tunnel service card talks to the runner's tunnel channel itself, below the controller;
  // by default the real one.
  virtual QCoro::Task<TunnelServiceStatus> tunnelPluginStatus();
  // May ask the user for administrator rights. Fails when the runner has no tunnel channel.
  virtual QCoro::Task<TunnelServiceInstallResult> installTunnelPlugin();

  // The last step before the process ends: a local proxy core is stopped and the system proxy
  // put back, so that no setting points at a port nobody serves any more. A TUN core belongs to
  // the tunnel service and keeps running.
  virtual QCoro::Task<> prepareForExit() = 0;

 Q_SIGNALS:
  void stateChanged();
};

class ControllerBackend : public ClientBackend {
  Q_OBJECT

 public:
  explicit ControllerBackend(ClientController& controller, QObject* parent = nullptr);

  const ClientState& state() const override { return controller_->state(); }

  QCoro::Task<> perform(ClientAction action) override;
  QCoro::Task<bool> registerAccount(actions::Register form) override;
  QCoro::Task<> prepareForExit() override;

 private:
  QPointer<ClientController> controller_;
};

}  // namespace nimbo
