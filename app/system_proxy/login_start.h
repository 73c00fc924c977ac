// Whether the desktop client starts when the user logs in: an XDG autostart entry on Linux, the
// user's Run value on Windows (written with reg.exe, as the system proxy is, so that the logic
// is the same everywhere and runs here against Wine's reg.exe). The client started that way
// gets kStartHiddenFlag and stays in the tray.
#pragma once

#include <QCoroTask>
#include <QString>
#include <memory>

#include "program_run/command_runner.h"

namespace nimbo {

inline constexpr char16_t kStartHiddenFlag[] = u"--hidden";

class LoginStart {
 public:
  virtual ~LoginStart() = default;
  virtual QCoro::Task<bool> isEnabled() = 0;
  // Empty when done, otherwise why not; a failure leaves the earlier state in place.
  virtual QCoro::Task<QString> setEnabled(bool enabled) = 0;
};

// $XDG_CONFIG_HOME/autostart/nimbo-client.desktop, starting `program` hidden.
class XdgAutostart : public LoginStart {
 public:
  // `configHome`: the user's configuration folder ($XDG_CONFIG_HOME or ~/.config).
  XdgAutostart(QString configHome, QString program);

  QString entryPath() const;
  QCoro::Task<bool> isEnabled() override;
  QCoro::Task<QString> setEnabled(bool enabled) override;

  // The entry's text: the program quoted as a desktop entry's Exec wants it.
  static QString entryText(const QString& program);

 private:
  QString configHome_;
  QString program_;
};

// The value "NimboClient" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
class WindowsRunKey : public LoginStart {
 public:
  static const QString kRunKey;
  static const QString kValueName;

  WindowsRunKey(std::shared_ptr<CommandRunner> runner, QString program);

  QCoro::Task<bool> isEnabled() override;
  QCoro::Task<QString> setEnabled(bool enabled) override;

  // The value's data: the quoted program and the hidden flag.
  static QString commandLine(const QString& program);

 private:
  std::shared_ptr<CommandRunner> runner_;
  QString program_;
};

// The running platform's kind, for the running program.
std::unique_ptr<LoginStart> createPlatformLoginStart();

}  // namespace nimbo
