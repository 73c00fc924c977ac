/*
 * Copies the user's SID out of the process's own access token.
 */
#include <windows.h>

#include "tunnel_service/process_account.h"

namespace nimbo::tunnel {

std::vector<unsigned char> processUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  DWORD size = 0;
  // This call only asks for the size the buffer needs.
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  std::vector<unsigned char> sid;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    // The SID lies inside buffer, so its bytes are copied before buffer is destroyed.
    const PSID user = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
    const auto* bytes = static_cast<const unsigned char*>(user);
    sid.assign(bytes, bytes + GetLengthSid(user));
  }
  CloseHandle(token);
  return sid;
}

}  // namespace nimbo::tunnel
