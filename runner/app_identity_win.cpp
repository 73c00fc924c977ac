#include <windows.h>
// After windows.h, which WIN32_LEAN_AND_MEAN keeps from bringing in the shell's interfaces.
#include <objbase.h>
#include <shobjidl.h>

#include "win32_pieces.h"

namespace nimbo::runner::win32 {

bool setAppUserModelId(const wchar_t* id) {
  return SUCCEEDED(SetCurrentProcessExplicitAppUserModelID(id));
}

std::wstring appUserModelId() {
  PWSTR id = nullptr;
  if (FAILED(GetCurrentProcessExplicitAppUserModelID(&id)) || id == nullptr) return {};
  std::wstring result(id);
  CoTaskMemFree(id);
  return result;
}

}  // namespace nimbo::runner::win32
