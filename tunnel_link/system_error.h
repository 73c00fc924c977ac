// Failure texts of the operating system in the shape every message of the tunnel link uses:
// Windows messages end with " Win32 error N.", Linux ones with the errno text and number.
#pragma once

#include <string>

namespace nimbo::tunnel {

// The calling thread's last error (GetLastError / errno).
unsigned long LastSystemError();

// " Win32 error N." on Windows, " <errno text> (errno N)." on Linux.
std::string SystemErrorSuffix(unsigned long code);

// The code alone in the platform's words: "Win32 error N" / "<errno text> (errno N)".
std::string SystemErrorText(unsigned long code);

// The platform's code for "the user declined the elevation prompt" (ERROR_CANCELLED / ECANCELED).
unsigned long CancelledErrorCode();

}  // namespace nimbo::tunnel
