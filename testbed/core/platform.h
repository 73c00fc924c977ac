// The little the stand-in core needs from the operating system: stop signals, environment
// names, and TCP sockets. platform_posix.cpp serves Linux, platform_win.cpp Windows (winsock2),
// so everything above this header is plain standard C++.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nimbo::standin {

// Process set-up: socket library, broken pipes that must not kill the process, and the stop
// signals (SIGTERM/SIGINT; on Windows Ctrl+C, Ctrl+Break and console close).
void initPlatform();
// True once a stop signal arrived. Safe to poll from any thread.
bool stopRequested();
// Number of stop signals seen so far.
int stopSignalCount();

// "linux/amd64" style name of the platform, as the version text shows it.
std::string platformName();
// Names (never values) of this process's environment variables, sorted.
std::vector<std::string> environmentNames();
// The operating system's text for an errno-style error number, first letter in lower case the
// way the real core prints it ("no such file or directory").
std::string errorText(int errorNumber);

using SocketHandle = std::uintptr_t;
inline constexpr SocketHandle kNoSocket = ~SocketHandle{0};

// An IPv4 address (4 bytes) or IPv6 address (16 bytes).
struct IpAddress {
  std::array<std::uint8_t, 16> bytes{};
  bool v4 = true;
  std::size_t size() const { return v4 ? 4 : 16; }
};
std::optional<IpAddress> parseIpAddress(std::string_view text);

struct SocketResult {
  SocketHandle socket = kNoSocket;
  std::string error;  // Go-style failure text, e.g. "bind: address already in use"
};

// Listens on a numeric IP address; port 0 takes a free port.
SocketResult listenTcp(const std::string& ip, int port);
// Waits up to `timeoutMs` for a connection; kNoSocket on time-out or failure.
SocketHandle acceptConnection(SocketHandle listener, int timeoutMs);
// Connects to a host name or IP address, giving up after `timeoutMs`.
SocketResult connectTcp(const std::string& host, int port, int timeoutMs);
int localPort(SocketHandle socket);
// "127.0.0.1:54321" or "[::1]:54321" of the remote end; empty when unknown.
std::string peerName(SocketHandle socket);

// Bytes sent or received; 0 from receiveBytes is the end of the stream; -1 an error or time-out.
long sendBytes(SocketHandle socket, const char* data, std::size_t size);
long receiveBytes(SocketHandle socket, char* data, std::size_t size);
bool sendAll(SocketHandle socket, std::string_view data);
// Limits how long a blocking receive waits; 0 means forever.
void setReceiveTimeout(SocketHandle socket, int timeoutMs);
void shutdownSending(SocketHandle socket);
// Ends both directions, which also wakes a thread blocked on the socket.
void shutdownSocket(SocketHandle socket);
void closeSocket(SocketHandle socket);
// Waits until one of the sockets can be read or was closed by its peer. Fills `readable`.
// Returns the number of ready sockets, 0 on time-out, -1 on failure.
int waitReadable(const SocketHandle* sockets, bool* readable, std::size_t count, int timeoutMs);

}  // namespace nimbo::standin
