#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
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

namespace {

// One GetAddrInfoExW call in overlapped mode. It belongs to the call until
// the system calls back, and the callback frees it: the caller may have
// left long before.
struct SystemLookup {
  OVERLAPPED overlapped{};
  ADDRINFOEXW* found = nullptr;
  std::uint16_t port = 0;
  std::shared_ptr<PendingLookup> pending;
};

std::expected<Addresses, SysError> found_addresses(ADDRINFOEXW* found, int status,
                                                   std::uint16_t port) {
  if (status != 0) {
    if (found != nullptr) FreeAddrInfoExW(found);
    return std::unexpected(SysError::from_code(static_cast<std::uint32_t>(status)));
  }
  Addresses addresses = addresses_with_port(found, port);
  if (found != nullptr) FreeAddrInfoExW(found);
  return addresses;
}

void CALLBACK lookup_done(DWORD error, DWORD, LPWSAOVERLAPPED overlapped) {
  const std::unique_ptr<SystemLookup> lookup(CONTAINING_RECORD(overlapped, SystemLookup, overlapped));
  lookup->pending->deliver(found_addresses(lookup->found, static_cast<int>(error), lookup->port));
}

}  // namespace

// mingw's headers lack it; ws2_32 has it from Windows 8 on.
extern "C" int WSAAPI GetAddrInfoExCancel(LPHANDLE handle);

// GetAddrInfoExW in overlapped mode, with the time left as its time-out and
// a handle to cancel it by. The wait for it is ours, so that the deadline
// and Cancel hold even where the system ignores the time-out or cannot
// cancel (Wine 8 does neither: it gives no handle, and the look-up runs to
// its end, unread).
std::expected<std::vector<SocketAddress>, ResolveError> resolve(std::string_view host,
                                                                std::uint16_t port,
                                                                const ResolveLimits& limits) {
  if (auto literal = literal_address(host, port)) return std::vector{*literal};

  // The resolver reads up to the first NUL: a name holding one is no name.
  if (host.find('\0') != std::string_view::npos) {
    return std::unexpected(
        ResolveError{ResolveError::Kind::Failed, SysError::from_code(WSAHOST_NOT_FOUND)});
  }
  start_sockets();
  ADDRINFOEXW hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  const std::wstring name = from_utf8(host);
  timeval timeout{};
  if (limits.deadline) {
    const auto left = std::max<std::int64_t>(
        std::chrono::ceil<std::chrono::milliseconds>(*limits.deadline -
                                                     std::chrono::steady_clock::now())
            .count(),
        1);
    timeout = {static_cast<long>(left / 1000), static_cast<long>((left % 1000) * 1000)};
  }
  auto pending = std::make_shared<PendingLookup>();
  auto lookup = std::make_unique<SystemLookup>();
  lookup->port = port;
  lookup->pending = pending;
  HANDLE cancel_handle = nullptr;
  // The result arrives through the callback; any other answer than "under
  // way" means that the call ended there and the callback never comes.
  const int status = GetAddrInfoExW(
      name.c_str(), nullptr, NS_ALL, nullptr, &hints, &lookup->found,
      limits.deadline ? &timeout : nullptr, &lookup->overlapped,
      reinterpret_cast<LPLOOKUPSERVICE_COMPLETION_ROUTINE>(&lookup_done), &cancel_handle);
  if (status != WSA_IO_PENDING) {
    auto addresses = found_addresses(lookup->found, status, port);
    if (!addresses) return std::unexpected(ResolveError{ResolveError::Kind::Failed, addresses.error()});
    return std::move(*addresses);
  }
  (void)lookup.release();  // lookup_done frees it
  auto outcome = pending->wait(limits);
  if (!outcome && outcome.error().kind != ResolveError::Kind::Failed && cancel_handle != nullptr) {
    GetAddrInfoExCancel(&cancel_handle);
  }
  return outcome;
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
  if (count == 0) {
    // Windows fails the read after a reset by the peer with WSAECONNRESET;
    // Wine gives 0 bytes as for a FIN (and SO_ERROR 0), but its poll still
    // tells the two apart: POLLERR after a reset only.
    WSAPOLLFD entry{static_cast<SOCKET>(handle_), POLLRDNORM, 0};
    if (WSAPoll(&entry, 1, 0) == 1 && (entry.revents & POLLERR) != 0) {
      return io_failure(WSAECONNRESET);
    }
    return IoResult::of(IoResult::Kind::Ended);
  }
  last_blocked_writing_ = false;
  return io_failure(WSAGetLastError());
}

IoResult Socket::write(std::span<const std::uint8_t> bytes) {
  const int count = ::send(static_cast<SOCKET>(handle_), reinterpret_cast<const char*>(bytes.data()),
                           clamp_count(bytes.size()), 0);
  if (count != SOCKET_ERROR) return IoResult::moved(static_cast<std::size_t>(count));
  last_blocked_writing_ = true;
  return io_failure(WSAGetLastError());
}

void Socket::wait_until_ready(std::chrono::milliseconds most) { wait(most, last_blocked_writing_); }

// A wait on the socket rather than a sleep: on Windows a sleep of 1 ms
// lasts a whole timer tick (about 15.6 ms) unless the resolution is raised.
void Socket::wait(std::chrono::milliseconds most, bool for_write) const {
  WSAPOLLFD entry{static_cast<SOCKET>(handle_), static_cast<SHORT>(for_write ? POLLWRNORM : POLLRDNORM), 0};
  (void)WSAPoll(&entry, 1, static_cast<INT>(std::clamp<std::int64_t>(most.count(), 0, INT_MAX)));
}

}  // namespace vn_sys
