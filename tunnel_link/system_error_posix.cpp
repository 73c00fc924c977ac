#include <cerrno>
#include <cstring>

#include "tunnel_link/system_error.h"

namespace nimbo::tunnel {

unsigned long LastSystemError() { return static_cast<unsigned long>(errno); }

std::string SystemErrorText(unsigned long code) {
  const int number = static_cast<int>(code);
  return std::string(strerrordesc_np(number) ? strerrordesc_np(number) : "Unknown error") +
         " (errno " + std::to_string(code) + ")";
}

std::string SystemErrorSuffix(unsigned long code) { return " " + SystemErrorText(code) + "."; }

unsigned long CancelledErrorCode() { return ECANCELED; }

}  // namespace nimbo::tunnel
