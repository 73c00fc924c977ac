#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <vector>

#include "tunnel_link/protocol.h"
#include "tunnel_link/service_client.h"
#include "tunnel_link/system_error.h"
#include "tunnel_link/wide_text.h"

namespace nimbo::tunnel {

namespace {

constexpr const char* kUnavailable = "Nimbo Windows tunnel service is unavailable.";

// Only a pipe created by LocalSystem or an elevated administrator is the service: a pipe that an
// ordinary process created first under the same name must not receive the request.
bool ownedBySystem(HANDLE pipe) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(pipe, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  const bool system = owner && (IsWellKnownSid(owner, WinLocalSystemSid) ||
                                IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
  LocalFree(descriptor);
  return system;
}

// The process at the other end of the pipe runs as LocalSystem. The pipe's owner alone does
// not tell: an elevated administrator's process owns what it creates as the Administrators.
bool serverRunsAsSystem(HANDLE pipe) {
  ULONG processId = 0;
  if (!GetNamedPipeServerProcessId(pipe, &processId)) return false;
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
  if (!process) return false;
  HANDLE token = nullptr;
  const bool opened = OpenProcessToken(process, TOKEN_QUERY, &token) != FALSE;
  CloseHandle(process);
  if (!opened) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<unsigned char> buffer(size);
  bool system = false;
  if (size != 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    system = IsWellKnownSid(user->User.Sid, WinLocalSystemSid) != FALSE;
  }
  CloseHandle(token);
  return system;
}

}  // namespace

ServiceExchange exchangeWithService(const std::string& endpoint, std::string_view request,
                                    std::chrono::milliseconds /*replyWait*/) {
  ServiceExchange exchange;
  const std::wstring name = wideFromUtf8(endpoint);
  // Impersonation is allowed so that the service opens the configuration file with the user's
  // rights; a server can only impersonate after reading from the pipe, and nothing is written
  // before the checks below. The rights asked for are the pipe's rights for users: generic write
  // would include creating pipe instances, which users are not given.
  HANDLE pipe =
      CreateFileW(name.c_str(), GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES, 0, nullptr,
                  OPEN_EXISTING, SECURITY_SQOS_PRESENT | SECURITY_IMPERSONATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) {
    exchange.error = kUnavailable + systemErrorSuffix(GetLastError());
    return exchange;
  }
  DWORD mode = PIPE_READMODE_MESSAGE;
  SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr);
  if (!ownedBySystem(pipe) || !serverRunsAsSystem(pipe)) {
    CloseHandle(pipe);
    exchange.error = std::string(kUnavailable) + " The pipe does not belong to the system.";
    return exchange;
  }
  DWORD written = 0;
  if (!WriteFile(pipe, request.data(), static_cast<DWORD>(request.size()), &written, nullptr) ||
      written != request.size()) {
    exchange.error = "Failed to write tunnel service request." + systemErrorSuffix(GetLastError());
    CloseHandle(pipe);
    return exchange;
  }
  exchange.delivered = true;
  std::string reply(kMaxReplyBytes, '\0');
  DWORD read = 0;
  // A longer reply message is cut: what fits is the reply.
  if (!ReadFile(pipe, reply.data(), static_cast<DWORD>(reply.size()), &read, nullptr) &&
      GetLastError() != ERROR_MORE_DATA) {
    exchange.error = "Failed to read tunnel service response." + systemErrorSuffix(GetLastError());
    CloseHandle(pipe);
    return exchange;
  }
  CloseHandle(pipe);
  reply.resize(read);
  exchange.ok = true;
  exchange.reply = std::move(reply);
  return exchange;
}

bool waitForServiceReady(const std::string& endpoint, std::chrono::milliseconds wait) {
  const std::wstring name = wideFromUtf8(endpoint);
  return WaitNamedPipeW(name.c_str(), static_cast<DWORD>(wait.count())) != FALSE;
}

}  // namespace nimbo::tunnel
