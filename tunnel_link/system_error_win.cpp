#include <windows.h>

#include "tunnel_link/system_error.h"

namespace nimbo::tunnel {

unsigned long LastSystemError() { return ::GetLastError(); }

std::string SystemErrorText(unsigned long code) { return "Win32 error " + std::to_string(code); }

std::string SystemErrorSuffix(unsigned long code) { return " " + SystemErrorText(code) + "."; }

unsigned long CancelledErrorCode() { return ERROR_CANCELLED; }

}  // namespace nimbo::tunnel
