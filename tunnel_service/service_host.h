// The program nimbo_tunnel_service: its modes and what each one does.
//   --install    (re)register the service with the system's service manager and start it
//   --uninstall  stop and remove the registration
//   --console    serve requests in the foreground
//   --print-unit [PROGRAM]  print the systemd unit --install would write for PROGRAM (this
//                program by default), so that a package can ship the very same unit
//   anything else: run as the service (under systemd on Linux, the SCM on Windows)
#pragma once

#include <string>
#include <vector>

namespace nimbo::tunnel {

// `arguments` without the program name, UTF-8. Returns the process exit code.
int runTunnelServiceProgram(const std::vector<std::string>& arguments);

// 0, or the system error (Linux: an errno or systemctl's exit code) of the step that failed.
int installService();
int uninstallService();

// Writes the unit text for the service program at `program` (this program when empty) to standard
// output. Linux only; 0, or an errno when the path cannot stand in a unit.
int printServiceUnit(const std::string& program);

// Serves requests until the process is told to stop; the core is stopped on the way out.
int runRequestLoop(bool console);

// One line for the service's log (standard error; the journal or the SCM-less console).
void logLine(const std::string& line);

}  // namespace nimbo::tunnel
