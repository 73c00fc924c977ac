#include <windows.h>

#include "tunnel_link/system_error.h"

namespace nimbo::tunnel {

unsigned long LastSystemError() { return ::GetLastError(); }

// Built by appending: GCC 12 at -O3 reports a false -Wrestrict overlap for a literal joined to
// a temporary string (GCC bug 105329), which breaks the optimised builds.
std::string SystemErrorText(unsigned long code) {
  std::string text = "Win32 error ";
  text += std::to_string(code);
  return text;
}

std::string SystemErrorSuffix(unsigned long code) {
  std::string suffix = " ";
  suffix += SystemErrorText(code);
  suffix += '.';
  return suffix;
}

unsigned long CancelledErrorCode() { return ERROR_CANCELLED; }

}  // namespace nimbo::tunnel
