// pipe_probe.exe: the Wine suite's own client of the tunnel service's named pipe, cross-built with
// mingw-w64 and never shipped.
//
//   pipe_probe.exe exchange PIPE REQUEST_FILE   sends the file's bytes as one request message and
//                                               prints the reply's bytes exactly as received
//   pipe_probe.exe security PIPE                prints the pipe's owner and access list as SDDL
//
// The runner's client talks only to a pipe owned by LocalSystem or the Administrators. Wine runs
// every process, the service included, as its one user, so under Wine that check refuses the real
// service; this probe leaves the check out so that the service's side of the protocol (and the
// core it supervises) can still be exercised there. Exit code 0 on success, 1 with the reason on
// standard error otherwise, 64 for bad usage.
#include <windows.h>
// After windows.h, which they need.
#include <aclapi.h>
#include <sddl.h>

#include <cstdio>
#include <string>

namespace {

constexpr DWORD kReplyLimit = 65536;
constexpr DWORD kBusyWaitMs = 10000;

int Fail(const char* what, DWORD error) {
  std::fprintf(stderr, "pipe_probe: %s (Win32 error %lu)\n", what, error);
  return 1;
}

bool WriteAll(HANDLE handle, const std::string& bytes) {
  DWORD done = 0;
  return bytes.empty() ||
         (WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr) &&
          done == bytes.size());
}

bool readWholeFile(const wchar_t* path, std::string& contents) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  char buffer[4096];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(file, buffer, sizeof buffer, &got, nullptr) != FALSE) && got > 0) {
    contents.append(buffer, got);
  }
  CloseHandle(file);
  return ok;
}

// What the runner asks of the pipe: users may not create its instances, so not generic write.
constexpr DWORD kPipeAccess = GENERIC_READ | FILE_WRITE_DATA | FILE_WRITE_ATTRIBUTES;

// The pipe, opened as the runner opens it; a busy pipe is waited for (the service serves one
// client at a time).
HANDLE OpenPipe(const wchar_t* name) {
  HANDLE pipe = CreateFileW(name, kPipeAccess, 0, nullptr, OPEN_EXISTING,
                            SECURITY_SQOS_PRESENT | SECURITY_IMPERSONATION, nullptr);
  if (pipe == INVALID_HANDLE_VALUE && GetLastError() == ERROR_PIPE_BUSY &&
      WaitNamedPipeW(name, kBusyWaitMs)) {
    pipe = CreateFileW(name, kPipeAccess, 0, nullptr, OPEN_EXISTING,
                       SECURITY_SQOS_PRESENT | SECURITY_IMPERSONATION, nullptr);
  }
  return pipe;
}

int Exchange(const wchar_t* name, const wchar_t* requestFile) {
  std::string request;
  if (!readWholeFile(requestFile, request)) return Fail("cannot read the request file", 0);
  HANDLE pipe = OpenPipe(name);
  if (pipe == INVALID_HANDLE_VALUE) return Fail("cannot open the pipe", GetLastError());
  DWORD mode = PIPE_READMODE_MESSAGE;
  if (!SetNamedPipeHandleState(pipe, &mode, nullptr, nullptr)) {
    const DWORD error = GetLastError();
    CloseHandle(pipe);
    return Fail("cannot switch the pipe to message mode", error);
  }
  if (!WriteAll(pipe, request)) {
    const DWORD error = GetLastError();
    CloseHandle(pipe);
    return Fail("cannot write the request", error);
  }
  // One message, read whole (in parts when it is longer than one read).
  std::string reply;
  char buffer[4096];
  while (reply.size() < kReplyLimit) {
    DWORD got = 0;
    if (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr)) {
      reply.append(buffer, got);
      break;
    }
    const DWORD error = GetLastError();
    if (error != ERROR_MORE_DATA) {
      CloseHandle(pipe);
      return Fail("cannot read the reply", error);
    }
    reply.append(buffer, got);
  }
  CloseHandle(pipe);
  // Raw bytes: no text-mode translation of line feeds on the way out.
  if (!WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), reply)) {
    return Fail("cannot print the reply", GetLastError());
  }
  return 0;
}

int Security(const wchar_t* name) {
  HANDLE pipe = OpenPipe(name);
  if (pipe == INVALID_HANDLE_VALUE) return Fail("cannot open the pipe", GetLastError());
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(pipe, SE_KERNEL_OBJECT,
                                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &descriptor);
  // Closing without a request costs the service only a failed read of this connection.
  CloseHandle(pipe);
  if (error != ERROR_SUCCESS) return Fail("cannot read the pipe's security", error);
  wchar_t* text = nullptr;
  const BOOL converted = ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      nullptr);
  const DWORD convertError = GetLastError();
  LocalFree(descriptor);
  if (!converted) return Fail("cannot write the security as SDDL", convertError);
  std::string narrow;
  for (const wchar_t* c = text; *c; ++c) narrow.push_back(static_cast<char>(*c));  // SDDL is ASCII
  LocalFree(text);
  narrow.push_back('\n');
  return WriteAll(GetStdHandle(STD_OUTPUT_HANDLE), narrow) ? 0 : 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  const std::wstring mode = argc > 1 ? argv[1] : L"";
  if (mode == L"exchange" && argc == 4) return Exchange(argv[2], argv[3]);
  if (mode == L"security" && argc == 3) return Security(argv[2]);
  std::fprintf(stderr,
               "usage: pipe_probe.exe exchange PIPE REQUEST_FILE | pipe_probe.exe security PIPE\n");
  return 64;
}
