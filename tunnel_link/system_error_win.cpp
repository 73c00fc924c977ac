#include <windows.h>

#include "tunnel_link/system_error.h"

namespace nimbo::tunnel {

unsigned long lastSystemError() { return ::GetLastError(); }

// Built by appending: GCC 12 at -O3 reports a false -Wrestrict overlap for a literal joined to
// a temporary string (GCC bug 105329), which breaks the optimised builds.
std::string systemErrorText(unsigned long code) {
  std::string text = "Win32 error ";
  text += std::to_string(code);
  return text;
}

std::string systemErrorSuffix(unsigned long code) {
  std::string suffix = " ";
  suffix += systemErrorText(code);
  suffix += '.';
  return suffix;
}

unsigned long cancelledErrorCode() { return ERROR_CANCELLED; }

}  // namespace nimbo::tunnel
