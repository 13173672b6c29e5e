#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <utility>

#include "sys/os_string.h"
#include "sys/socket.h"

namespace vn_sys {
namespace {

// Winsock is started once, by whichever thread first needs it, and stays up
// for the life of the process.
void start_sockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;  // a failure shows in the first call that needs Winsock
}

SysError last_socket_error() { return SysError::from_code(static_cast<DWORD>(WSAGetLastError())); }

std::expected<void, SysError> set_blocking(SOCKET socket, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  if (ioctlsocket(socket, FIONBIO, &non_blocking) != 0) {
    return std::unexpected(last_socket_error());
  }
  return {};
}

IoResult io_failure(int error) {
  switch (error) {
    case WSAEWOULDBLOCK:
      return IoResult::of(IoResult::Kind::WouldBlock);
    case WSAEINTR:
      return IoResult::of(IoResult::Kind::Interrupted);
    case WSAETIMEDOUT:
      return IoResult::of(IoResult::Kind::TimedOut, SysError::from_code(WSAETIMEDOUT).text());
    default:
      return IoResult::of(IoResult::Kind::Failed,
                          SysError::from_code(static_cast<std::uint32_t>(error)).text());
  }
}

// Winsock takes int counts.
int clamp_count(std::size_t size) { return static_cast<int>(std::min<std::size_t>(size, INT_MAX)); }

}  // namespace

}  // namespace vn_sys

#include "sys/socket_bsd.h"

namespace vn_sys {

std::expected<std::vector<SocketAddress>, SysError> resolve(std::string_view host,
                                                            std::uint16_t port) {
  if (auto literal = literal_address(host, port)) return std::vector{*literal};

  // The resolver reads up to the first NUL: a name holding one is no name.
  if (host.find('\0') != std::string_view::npos) {
    return std::unexpected(SysError::from_code(WSAHOST_NOT_FOUND));
  }
  ADDRINFOW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  ADDRINFOW* found = nullptr;
  const std::wstring name = from_utf8(host);
  // GetAddrInfoW gives its error as the result, not through WSAGetLastError.
  const int status = GetAddrInfoW(name.c_str(), nullptr, &hints, &found);
  if (status != 0) return std::unexpected(SysError::from_code(static_cast<std::uint32_t>(status)));
  std::vector<SocketAddress> addresses = addresses_with_port(found, port);
  FreeAddrInfoW(found);
  return addresses;
}

std::uintptr_t Socket::invalid_handle() { return static_cast<std::uintptr_t>(INVALID_SOCKET); }

void Socket::close() noexcept {
  if (valid()) closesocket(static_cast<SOCKET>(handle_));
  handle_ = invalid_handle();
}

std::expected<Socket, ConnectError> Socket::connect(const SocketAddress& address,
                                                    std::chrono::milliseconds timeout) {
  start_sockets();
  const int family = address.is_ipv6() ? AF_INET6 : AF_INET;
  // Not inherited: a game started later must not keep the connection open.
  const SOCKET raw =
      WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return std::unexpected(ConnectError{false, last_socket_error()});
  Socket socket(static_cast<std::uintptr_t>(raw));

  // Non-blocking for the connect itself, so that it can be timed.
  if (auto non_blocking = set_blocking(raw, false); !non_blocking) {
    return std::unexpected(ConnectError{false, non_blocking.error()});
  }
  if (::connect(raw, static_cast<const sockaddr*>(address.data()),
                static_cast<int>(address.size())) != 0) {
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) {
      return std::unexpected(
          ConnectError{error == WSAETIMEDOUT, SysError::from_code(static_cast<DWORD>(error))});
    }
    // A refused or failed connect shows in the exception set, a made one in
    // the write set.
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(raw, &writable);
    FD_SET(raw, &failed);
    const auto ms = std::max<std::int64_t>(timeout.count(), 0);
    timeval wait{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == SOCKET_ERROR) return std::unexpected(ConnectError{false, last_socket_error()});
    if (ready == 0) {
      return std::unexpected(ConnectError{true, SysError::from_code(WSAETIMEDOUT)});
    }
    int so_error = 0;
    int length = sizeof so_error;
    if (getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&so_error), &length) != 0) {
      return std::unexpected(ConnectError{false, last_socket_error()});
    }
    if (so_error != 0) {
      return std::unexpected(ConnectError{so_error == WSAETIMEDOUT || so_error == WSAEWOULDBLOCK,
                                          SysError::from_code(static_cast<DWORD>(so_error))});
    }
  }
  if (auto blocking = set_blocking(raw, true); !blocking) {
    return std::unexpected(ConnectError{false, blocking.error()});
  }
  return socket;
}

std::expected<void, SysError> Socket::set_non_blocking() {
  return set_blocking(static_cast<SOCKET>(handle_), false);
}

IoResult Socket::read(std::span<std::uint8_t> buffer) {
  const int count = ::recv(static_cast<SOCKET>(handle_), reinterpret_cast<char*>(buffer.data()),
                           clamp_count(buffer.size()), 0);
  if (count > 0) return IoResult::moved(static_cast<std::size_t>(count));
  if (count == 0) return IoResult::of(IoResult::Kind::Ended);
  return io_failure(WSAGetLastError());
}

IoResult Socket::write(std::span<const std::uint8_t> bytes) {
  const int count = ::send(static_cast<SOCKET>(handle_), reinterpret_cast<const char*>(bytes.data()),
                           clamp_count(bytes.size()), 0);
  if (count != SOCKET_ERROR) return IoResult::moved(static_cast<std::size_t>(count));
  return io_failure(WSAGetLastError());
}

}  // namespace vn_sys
