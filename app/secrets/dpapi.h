// The current Windows user's data protection (DPAPI), with standard types only. Only the same
// user on the same computer can unprotect what protect() made.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace nimbo::dpapi {

using Bytes = std::vector<std::uint8_t>;

// A refusal of the system; what() ends with "Win32 error <code>.".
class DpapiError : public std::runtime_error {
 public:
  DpapiError(const std::string& operation, unsigned long code);
  unsigned long code() const { return code_; }

 private:
  unsigned long code_;
};

// The protected blob of data; throws DpapiError.
Bytes protect(const Bytes& data);
// The data of a blob from protect(); throws DpapiError for damaged blobs and blobs of another
// user or computer.
Bytes unprotect(const Bytes& blob);

}  // namespace nimbo::dpapi
