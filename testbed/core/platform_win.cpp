// Windows side of platform.h: winsock2, the console control handler and the wide environment
// block. Built with mingw-w64 (link with ws2_32).
#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0A00
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include "platform.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace nimbo::standin {

namespace {

// Windows calls the control handler on a thread of its own, so the counter has to be atomic.
std::atomic<int> stopSignals{0};

BOOL WINAPI onConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      stopSignals.fetch_add(1);
      // TRUE marks the event as handled; for Ctrl+C and Ctrl+Break this keeps the default handler
      // from ending the process, so the program can stop by polling stopRequested().
      return TRUE;
    default:
      // Passes other events, such as a logoff, on to the next handler.
      return FALSE;
  }
}

SOCKET socketOf(SocketHandle handle) { return static_cast<SOCKET>(handle); }

// Maps Winsock's own failure value to kNoSocket, so that code outside this namespace never deals
// with INVALID_SOCKET.
SocketHandle handleOf(SOCKET socket) {
  return socket == INVALID_SOCKET ? kNoSocket : static_cast<SocketHandle>(socket);
}

// Takes the code as an argument because a later Winsock call, closesocket() included, may replace
// the value of WSAGetLastError().
std::string winsockErrorText(const char* operation, int code) {
  char buffer[512] = {};
  // FORMAT_MESSAGE_IGNORE_INSERTS is needed because no arguments are supplied for placeholders
  // such as %1 in system messages. The length is 0 when no text is found.
  DWORD length =
      ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                       static_cast<DWORD>(code), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  // System messages end in a line break, which would split the one-line error text.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) {
    text.pop_back();
  }
  if (text.empty()) text = "winsock error " + std::to_string(code);
  return std::string(operation) + ": " + text;
}

// Converts in two calls, the first of which only measures. With an explicit length no terminator
// is counted, so the result holds exactly the converted text. Empty or failed input gives an empty
// string.
std::string utf8Of(const wchar_t* text, int length) {
  int size = ::WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    ::WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), size, nullptr, nullptr);
  }
  return result;
}

// Fills a socket address for a numeric IP and sets `length` to the size of that family's
// structure, which bind() expects. Returns false when the text is no IP address, leaving both
// outputs untouched.
bool makeAddress(const std::string& ip, int port, sockaddr_storage& storage, int& length) {
  auto address = parseIpAddress(ip);
  if (!address) return false;
  // Clearing first leaves the IPv6 scope and flow fields, which are not set below, at zero.
  std::memset(&storage, 0, sizeof storage);
  if (address->v4) {
    auto* in = reinterpret_cast<sockaddr_in*>(&storage);
    in->sin_family = AF_INET;
    in->sin_port = htons(static_cast<u_short>(port));
    std::memcpy(&in->sin_addr, address->bytes.data(), 4);
    length = sizeof(sockaddr_in);
  } else {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<u_short>(port));
    std::memcpy(&in6->sin6_addr, address->bytes.data(), 16);
    length = sizeof(sockaddr_in6);
  }
  return true;
}

void setBlocking(SOCKET socket, bool blocking) {
  // FIONBIO takes 1 for non-blocking, hence the inverted value.
  u_long nonBlocking = blocking ? 0 : 1;
  ::ioctlsocket(socket, FIONBIO, &nonBlocking);
}

// One connect attempt with a deadline; WSAPoll misses failed connects on older systems, so
// select() watches the attempt.
SOCKET connectWithDeadline(const addrinfo& candidate, int timeoutMs, int& errorCode) {
  SOCKET socket = ::socket(candidate.ai_family, candidate.ai_socktype, candidate.ai_protocol);
  if (socket == INVALID_SOCKET) {
    // Every failure path sets `errorCode` along with the INVALID_SOCKET result; a successful
    // attempt leaves it alone.
    errorCode = ::WSAGetLastError();
    return INVALID_SOCKET;
  }
  // Without this, connect() would block for the system's own timeout and ignore `timeoutMs`.
  setBlocking(socket, false);
  if (::connect(socket, candidate.ai_addr, static_cast<int>(candidate.ai_addrlen)) != 0) {
    // Fetched before closesocket(), which may overwrite the last error.
    int code = ::WSAGetLastError();
    // WSAEWOULDBLOCK means that the attempt is under way; any other code is final.
    if (code != WSAEWOULDBLOCK) {
      ::closesocket(socket);
      errorCode = code;
      return INVALID_SOCKET;
    }
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    // Windows reports a successful connect in the write set and a failed one in the exception set.
    // Without the second set a refused connection would look like a timeout. The first argument is
    // ignored on Windows.
    int ready = ::select(0, nullptr, &writable, &failed, &limit);
    int socketError = 0;
    int errorLength = sizeof socketError;
    if (ready <= 0) {
      // WSAETIMEDOUT is what connectTcp() turns into "i/o timeout".
      socketError = ready == 0 ? WSAETIMEDOUT : ::WSAGetLastError();
    } else if (::getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError),
                            &errorLength) != 0) {
      socketError = ::WSAGetLastError();
    }
    if (socketError != 0) {
      ::closesocket(socket);
      errorCode = socketError;
      return INVALID_SOCKET;
    }
  }
  // Callers of sendBytes() and receiveBytes() expect calls that wait; left non-blocking, they
  // would fail with WSAEWOULDBLOCK.
  setBlocking(socket, true);
  BOOL one = TRUE;
  ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  return socket;
}

}  // namespace

// Has to run before the socket functions here, since Winsock calls such as socket() and
// getaddrinfo() fail until WSAStartup() has succeeded.
void initPlatform() {
  WSADATA data;
  // WSAStartup() returns its error code directly; WSAGetLastError() cannot be used before it has
  // succeeded.
  if (const int failed = ::WSAStartup(MAKEWORD(2, 2), &data); failed != 0) {
    std::fprintf(stderr, "cannot start Windows sockets (error %d)\n", failed);
    std::exit(1);
  }
  ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

bool stopRequested() { return stopSignals.load() > 0; }

int stopSignalCount() { return stopSignals.load(); }

std::string platformName() { return "windows/amd64"; }

std::vector<std::string> environmentNames() {
  std::vector<std::string> names;
  wchar_t* block = ::GetEnvironmentStringsW();
  if (!block) return names;
  // The block is a run of NUL-terminated strings closed by an empty one. For "A=1", "B=2" the
  // pointer moves 4 characters, three plus the terminator, to reach the second entry.
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    // Entries such as "=C:=C:\folder" carry the per-drive folders, not variables.
    if (entry[0] == L'=') continue;
    const wchar_t* equals = std::wcschr(entry, L'=');
    // Counts wide characters up to the '=', so the value is never converted. An entry without '='
    // is taken whole.
    int length = static_cast<int>(equals ? equals - entry : std::wcslen(entry));
    names.push_back(utf8Of(entry, length));
  }
  ::FreeEnvironmentStringsW(block);
  // Sorting makes the result independent of the order in the block.
  std::sort(names.begin(), names.end());
  return names;
}

// Meant for C errno values; Winsock codes go through winsockErrorText() instead.
std::string errorText(int errorNumber) {
  std::string text = std::strerror(errorNumber);
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

// Tries IPv4 first, then IPv6, and sets `v4` to tell the reader how many of the bytes count. The
// copy is needed because a string_view need not end in the NUL that inet_pton() looks for.
std::optional<IpAddress> parseIpAddress(std::string_view text) {
  std::string copy(text);
  IpAddress address;
  if (::inet_pton(AF_INET, copy.c_str(), address.bytes.data()) == 1) {
    address.v4 = true;
    return address;
  }
  if (::inet_pton(AF_INET6, copy.c_str(), address.bytes.data()) == 1) {
    address.v4 = false;
    return address;
  }
  return std::nullopt;
}

SocketResult listenTcp(const std::string& ip, int port) {
  sockaddr_storage storage{};
  int length = 0;
  if (!makeAddress(ip, port, storage, length)) return {kNoSocket, "invalid listen address " + ip};
  SOCKET socket = ::socket(storage.ss_family, SOCK_STREAM, IPPROTO_TCP);
  if (socket == INVALID_SOCKET) return {kNoSocket, winsockErrorText("socket", ::WSAGetLastError())};
  // On Windows SO_REUSEADDR would let another process bind the same port. Exclusive use makes the
  // second bind() fail instead.
  BOOL exclusive = TRUE;
  ::setsockopt(socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&exclusive),
               sizeof exclusive);
  if (::bind(socket, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
    // The error text is built before closesocket() can change the last error.
    std::string error = winsockErrorText("bind", ::WSAGetLastError());
    ::closesocket(socket);
    return {kNoSocket, error};
  }
  if (::listen(socket, 128) != 0) {
    std::string error = winsockErrorText("listen", ::WSAGetLastError());
    ::closesocket(socket);
    return {kNoSocket, error};
  }
  return {handleOf(socket), {}};
}

// Waits at most `timeoutMs` for a client. A timeout, a failed poll and a failed accept all return
// kNoSocket, so the caller can check for a stop between calls.
SocketHandle acceptConnection(SocketHandle listener, int timeoutMs) {
  WSAPOLLFD waiting{socketOf(listener), POLLRDNORM, 0};
  if (::WSAPoll(&waiting, 1, timeoutMs) <= 0) return kNoSocket;
  SOCKET socket = ::accept(socketOf(listener), nullptr, nullptr);
  if (socket != INVALID_SOCKET) {
    BOOL one = TRUE;
    ::setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&one), sizeof one);
  }
  return handleOf(socket);
}

// Tries each resolved address in turn and returns the first connection. `timeoutMs` limits each
// attempt separately, so a host with two unreachable addresses and 3000 ms can take 6 seconds
// after the lookup.
SocketResult connectTcp(const std::string& host, int port, int timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int status = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  // On Windows getaddrinfo() returns Winsock error codes, so the status fits the same text
  // function.
  if (status != 0) return {kNoSocket, winsockErrorText(("lookup " + host).c_str(), status)};
  // Reported if the lookup yields no address at all; otherwise the last failed attempt replaces
  // it.
  int errorCode = WSAEHOSTUNREACH;
  SOCKET socket = INVALID_SOCKET;
  for (addrinfo* candidate = found; candidate && socket == INVALID_SOCKET;
       candidate = candidate->ai_next) {
    socket = connectWithDeadline(*candidate, timeoutMs, errorCode);
  }
  ::freeaddrinfo(found);
  if (socket == INVALID_SOCKET) {
    if (errorCode == WSAETIMEDOUT) return {kNoSocket, "i/o timeout"};
    return {kNoSocket, winsockErrorText("connectex", errorCode)};
  }
  return {handleOf(socket), {}};
}

// Gives the actual port after binding to port 0, or 0 when the query fails.
int localPort(SocketHandle socket) {
  sockaddr_storage storage{};
  int length = sizeof storage;
  if (::getsockname(socketOf(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return 0;
  }
  if (storage.ss_family == AF_INET6) {
    return ntohs(reinterpret_cast<sockaddr_in6*>(&storage)->sin6_port);
  }
  return ntohs(reinterpret_cast<sockaddr_in*>(&storage)->sin_port);
}

std::string peerName(SocketHandle socket) {
  sockaddr_storage storage{};
  int length = sizeof storage;
  if (::getpeername(socketOf(socket), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return {};
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
  }
  auto* in = reinterpret_cast<sockaddr_in*>(&storage);
  ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
  return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
}

long sendBytes(SocketHandle socket, const char* data, std::size_t size) {
  // Winsock takes an int length, so one call handles at most 1 GiB (1 << 30). sendAll() sends a 3
  // GiB buffer in at least three calls.
  int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  int sent = ::send(socketOf(socket), data, chunk, 0);
  return sent == SOCKET_ERROR ? -1 : sent;
}

// A result of 0 means that the peer has finished sending; -1 covers errors and an expired receive
// timeout.
long receiveBytes(SocketHandle socket, char* data, std::size_t size) {
  int chunk = static_cast<int>(std::min<std::size_t>(size, 1 << 30));
  int received = ::recv(socketOf(socket), data, chunk, 0);
  return received == SOCKET_ERROR ? -1 : received;
}

// Moves the view past what was sent until nothing is left. After false, an unknown part may
// already be on its way.
bool sendAll(SocketHandle socket, std::string_view data) {
  while (!data.empty()) {
    long sent = sendBytes(socket, data.data(), data.size());
    if (sent <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
  return true;
}

void setReceiveTimeout(SocketHandle socket, int timeoutMs) {
  // Windows expects milliseconds in a DWORD here, not a timeval; 0 means no limit.
  DWORD limit = static_cast<DWORD>(timeoutMs);
  ::setsockopt(socketOf(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&limit),
               sizeof limit);
}

void shutdownSending(SocketHandle socket) { ::shutdown(socketOf(socket), SD_SEND); }

// Ends traffic in both directions but keeps the handle open, so the thread using the socket can
// notice and close it itself.
void shutdownSocket(SocketHandle socket) { ::shutdown(socketOf(socket), SD_BOTH); }

void closeSocket(SocketHandle socket) {
  if (socket != kNoSocket) ::closesocket(socketOf(socket));
}

// Returns the number of ready sockets, 0 on a timeout and -1 on failure. `readable` needs room for
// `count` entries and is filled in each case.
int waitReadable(const SocketHandle* sockets, bool* readable, std::size_t count, int timeoutMs) {
  std::vector<WSAPOLLFD> waiting(count);
  for (std::size_t i = 0; i < count; ++i)
    waiting[i] = WSAPOLLFD{socketOf(sockets[i]), POLLRDNORM, 0};
  int ready = ::WSAPoll(waiting.data(), static_cast<ULONG>(count), timeoutMs);
  for (std::size_t i = 0; i < count; ++i) {
    // A closed or failed connection also counts as readable, so that the next receive reports it.
    readable[i] = ready > 0 && (waiting[i].revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
  }
  return ready < 0 ? -1 : ready;
}

}  // namespace nimbo::standin
