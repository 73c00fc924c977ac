/*
 * Turns a Win32 error code into a sentence to append, leading space included.
 */
#include "tunnel_link/windows_calls.h"

namespace nimbo::tunnel::win32 {

std::string errorSuffix(Dword code) {
  std::string suffix = " Win32 error ";
  suffix += std::to_string(code);
  suffix += '.';
  return suffix;
}

}  // namespace nimbo::tunnel::win32
