// Failure texts of the operating system in the shape every message of the tunnel link uses:
// Windows messages end with " Win32 error N.", Linux ones with the errno text and number.
#pragma once

#include <string>

namespace nimbo::tunnel {

// The calling thread's last error (GetLastError / errno).
unsigned long lastSystemError();

// " Win32 error N." on Windows, " <errno text> (errno N)." on Linux.
std::string systemErrorSuffix(unsigned long code);

// The code alone in the platform's words: "Win32 error N" / "<errno text> (errno N)".
std::string systemErrorText(unsigned long code);

// The platform's code for "the user declined the elevation prompt" (ERROR_CANCELLED / ECANCELED).
unsigned long cancelledErrorCode();

}  // namespace nimbo::tunnel
