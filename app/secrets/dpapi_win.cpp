/*
 * Wraps the system's data protection calls so that callers deal only in byte vectors and
 * exceptions. Both directions take the same path: the input is viewed without a copy, the fixed
 * entropy is added, and the system's output is copied into a vector before its owner wipes and
 * frees it. Both must pass the same entropy, or blobs stored earlier no longer open.
 */
#include "secrets/dpapi.h"

// clang-format off
#include <windows.h>
#include <dpapi.h>
// clang-format on

#include <limits>

namespace nimbo::dpapi {
namespace {

// Ties the blobs to this program's use, so other programs of the same user cannot simply pass
// them to CryptUnprotectData without knowing it.
constexpr char kEntropy[] = "nimbo-token-protection-v1";

// Owns the buffer that the system allocates for the output. The wipe has to come before LocalFree,
// since after unprotect() the buffer holds plain data.
struct LocalBlob {
  DATA_BLOB blob{0, nullptr};
  ~LocalBlob() {
    if (blob.pbData != nullptr) {
      SecureZeroMemory(blob.pbData, blob.cbData);
      LocalFree(blob.pbData);
    }
  }
};

// The view borrows the memory of data, so data must outlive the system call that uses it.
DATA_BLOB viewOf(const Bytes& data) {
  if (data.size() > std::numeric_limits<DWORD>::max()) {
    throw DpapiError("Data protection input too large:", ERROR_INVALID_PARAMETER);
  }
  return DATA_BLOB{static_cast<DWORD>(data.size()), const_cast<BYTE*>(data.data())};
}

DATA_BLOB entropy() {
  // The - 1 leaves out the terminating zero; counting it would change the entropy and lock out
  // existing blobs.
  return DATA_BLOB{static_cast<DWORD>(sizeof kEntropy - 1),
                   reinterpret_cast<BYTE*>(const_cast<char*>(kEntropy))};
}

}  // namespace

DpapiError::DpapiError(const std::string& operation, unsigned long code)
    : std::runtime_error(operation + " Win32 error " + std::to_string(code) + "."), code_(code) {}

Bytes protect(const Bytes& data) {
  DATA_BLOB in = viewOf(data);
  DATA_BLOB extra = entropy();
  LocalBlob out;
  if (!CryptProtectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out.blob)) {
    throw DpapiError("CryptProtectData failed:", GetLastError());
  }
  return Bytes(out.blob.pbData, out.blob.pbData + out.blob.cbData);
}

Bytes unprotect(const Bytes& blob) {
  DATA_BLOB in = viewOf(blob);
  DATA_BLOB extra = entropy();
  LocalBlob out;
  if (!CryptUnprotectData(&in, nullptr, &extra, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out.blob)) {
    throw DpapiError("CryptUnprotectData failed:", GetLastError());
  }
  return Bytes(out.blob.pbData, out.blob.pbData + out.blob.cbData);
}

}  // namespace nimbo::dpapi
