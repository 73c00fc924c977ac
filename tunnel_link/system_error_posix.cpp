/*
 * Turns errno values into message text; code 2 gives the suffix " No such file or directory (errno
 * 2)."
 */
#include <cerrno>
#include <cstring>

#include "tunnel_link/system_error.h"

namespace nimbo::tunnel {

unsigned long lastSystemError() { return static_cast<unsigned long>(errno); }

std::string systemErrorText(unsigned long code) {
  const int number = static_cast<int>(code);
  // strerrordesc_np returns null for a number it does not know.
  return std::string(strerrordesc_np(number) ? strerrordesc_np(number) : "Unknown error") +
         " (errno " + std::to_string(code) + ")";
}

std::string systemErrorSuffix(unsigned long code) { return " " + systemErrorText(code) + "."; }

unsigned long cancelledErrorCode() { return ECANCELED; }

}  // namespace nimbo::tunnel
