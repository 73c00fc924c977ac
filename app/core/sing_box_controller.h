// The contract every core controller keeps, whatever runs the core: a child process with a local
// proxy port, or the privileged tunnel service. The application controller holds exactly one
// controller and talks to the core only through it.
#pragma once

#include <QCoroTask>
#include <QObject>
#include <QString>
#include <QStringList>
#include <optional>

#include "core_config/mode_config.h"
#include "json/json.h"

namespace nimbo {

// The outcome of a successful start.
struct SingBoxStartResult {
  // Tag of the node the core runs with.
  QString activeNode;
  // Node tags in the configuration that was passed to start (outboundNodeTags).
  int nodeCount = 0;
  // Fixed label of the running mode, shown in the connection detail.
  QString modeLabel;
  // A problem that did not stop the start; shown as the status message.
  std::optional<QString> warning;

  bool operator==(const SingBoxStartResult&) const = default;
};

struct SingBoxDiagnostics {
  bool available = false;
  std::optional<QString> error;

  bool operator==(const SingBoxDiagnostics&) const = default;
};

// What a controller knows about a core that runs outside its own bookkeeping.
enum class NativeTunnelState { connected, disconnected };

class SingBoxController : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~SingBoxController() override = default;

  // Starts the core with a configuration prepared for nodeTag, replacing whatever this
  // controller runs. Recognised failures are SingBoxCoreException; others pass through.
  virtual QCoro::Task<SingBoxStartResult> start(Json config, QString nodeTag) = 0;
  // Stops what this controller started; succeeds when nothing runs.
  virtual QCoro::Task<> stop() = 0;
  // Whether the core can be used. Problems of the core itself are reported in the record.
  virtual QCoro::Task<SingBoxDiagnostics> diagnose() = 0;
  // The controller's log text, or its fixed placeholder when it has none.
  virtual QString recentLogs() const = 0;
  virtual QCoro::Task<std::optional<NativeTunnelState>> probeNativeStatus() = 0;

 Q_SIGNALS:
  // A core this controller started ended on its own, while it was meant to run.
  void coreEnded();
};

}  // namespace nimbo
