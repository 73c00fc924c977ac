// Routes the platform's requests to end the process through the exit coordinator, so that they
// stop a local core and restore the system proxy like the tray's exit item: SIGTERM, SIGINT and
// SIGHUP on POSIX systems (a session logout sends them), the end of the session and console
// close events on Windows.
#pragma once

#include <QObject>
#include <memory>

namespace nimbo {

class ExitCoordinator;

class TerminationWatcher : public QObject {
  Q_OBJECT

 public:
  // One watcher per process; it takes the platform's handlers over until it is destroyed.
  explicit TerminationWatcher(ExitCoordinator& exit, QObject* parent = nullptr);
  ~TerminationWatcher() override;

 private:
  struct Private;
  std::unique_ptr<Private> d_;
};

}  // namespace nimbo
