/*
 * Asks systemctl for two properties of the unit and reads the answer line by line.
 */
#include <sstream>

#include "tunnel_link/run_program.h"
#include "tunnel_link/service_control.h"

namespace nimbo::tunnel {

ServiceState queryServiceState() {
  const ProgramResult result = runProgram({"systemctl", "show", std::string(kSystemdUnitName),
                                           "--property=LoadState", "--property=ActiveState"},
                                          std::chrono::seconds(5));
  ServiceState state;
  // A systemctl that could not start, timed out or failed leaves both flags false.
  if (!result.finished || result.exitCode != 0) return state;
  std::istringstream lines(result.output);
  std::string line;
  while (std::getline(lines, line)) {
    if (line == "LoadState=loaded") state.installed = true;
    if (line == "ActiveState=active" || line == "ActiveState=reloading") state.running = true;
  }
  // An active unit whose LoadState is not "loaded" counts as neither installed nor running.
  state.running = state.running && state.installed;
  return state;
}

}  // namespace nimbo::tunnel
