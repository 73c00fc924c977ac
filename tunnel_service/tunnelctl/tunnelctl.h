// nimbo_tunnelctl: calls the runner's tunnel channel methods from the command line, as the runner
// would, and prints the answer as JSON. For administrators and tests.
#pragma once

#include <string>
#include <vector>

namespace nimbo::tunnel {

// `arguments` without the program name, UTF-8. Exit code: 0 success, 1 error answer, 2 method
// not implemented, 64 bad usage.
int runTunnelCtl(const std::vector<std::string>& arguments);

}  // namespace nimbo::tunnel
