#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "sys/socket.h"

namespace vn_sys {
namespace {

// Sockets need no setting up here.
void start_sockets() {}

std::expected<void, SysError> set_blocking(int fd, bool blocking) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return std::unexpected(SysError::last());
  const int wanted = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (wanted != flags && fcntl(fd, F_SETFL, wanted) < 0) {
    return std::unexpected(SysError::last());
  }
  return {};
}

// Waits until the pending connect of `fd` has an outcome or the time-out
// ends: true when there is an outcome. A signal does not restart the clock.
std::expected<bool, SysError> wait_writable(int fd, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    pollfd entry{fd, POLLOUT, 0};
    const int ready = poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return std::unexpected(SysError::last());
  }
}

IoResult io_failure(int error) {
  switch (error) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      return IoResult::of(IoResult::Kind::WouldBlock);
    case EINTR:
      return IoResult::of(IoResult::Kind::Interrupted);
    case ETIMEDOUT:
      return IoResult::of(IoResult::Kind::TimedOut, SysError::from_code(ETIMEDOUT).text());
    default:
      return IoResult::of(IoResult::Kind::Failed,
                          SysError::from_code(static_cast<std::uint32_t>(error)).text());
  }
}

}  // namespace

}  // namespace vn_sys

#include "sys/socket_bsd.h"

namespace vn_sys {

namespace {

// The blocking look-up, run on a thread of its own.
std::expected<Addresses, SysError> look_up(const std::string& name, std::uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  const int status = getaddrinfo(name.c_str(), nullptr, &hints, &found);
  if (status == EAI_SYSTEM) return std::unexpected(SysError::last());
  if (status != 0) {
    // The resolver's own codes are no errno values: its text stands alone.
    return std::unexpected(SysError::without_code(gai_strerror(status)));
  }
  Addresses addresses = addresses_with_port(found, port);
  freeaddrinfo(found);
  return addresses;
}

}  // namespace

// getaddrinfo cannot be stopped or timed: it runs on a thread of its own,
// which the caller leaves behind at its deadline or Cancel; the thread ends
// when the resolver answers, and its answer goes unread.
std::expected<std::vector<SocketAddress>, ResolveError> resolve(std::string_view host,
                                                                std::uint16_t port,
                                                                const ResolveLimits& limits) {
  if (auto literal = literal_address(host, port)) return std::vector{*literal};

  // The resolver reads up to the first NUL: a name holding one is no name.
  if (host.find('\0') != std::string_view::npos) {
    return std::unexpected(ResolveError{ResolveError::Kind::Failed,
                                        SysError::without_code(gai_strerror(EAI_NONAME))});
  }
  auto lookup = std::make_shared<PendingLookup>();
  try {
    std::thread([lookup, name = std::string(host), port] { lookup->deliver(look_up(name, port)); })
        .detach();
  } catch (const std::system_error& failure) {
    return std::unexpected(ResolveError{
        ResolveError::Kind::Failed,
        SysError::from_code(static_cast<std::uint32_t>(failure.code().value()))});
  }
  return lookup->wait(limits);
}

std::uintptr_t Socket::invalid_handle() { return static_cast<std::uintptr_t>(-1); }

void Socket::close() noexcept {
  if (valid()) ::close(static_cast<int>(handle_));
  handle_ = invalid_handle();
}

std::expected<Socket, ConnectError> Socket::connect(const SocketAddress& address,
                                                    std::chrono::milliseconds timeout) {
  const int family = address.is_ipv6() ? AF_INET6 : AF_INET;
  // Non-blocking from the start, so that the connect itself can be timed.
  const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  if (fd < 0) return std::unexpected(ConnectError{false, SysError::last()});
  Socket socket(static_cast<std::uintptr_t>(fd));

  if (::connect(fd, static_cast<const sockaddr*>(address.data()),
                static_cast<socklen_t>(address.size())) != 0) {
    if (errno == EAGAIN) return std::unexpected(ConnectError{true, SysError::last()});
    if (errno != EINPROGRESS && errno != EINTR) {
      return std::unexpected(ConnectError{false, SysError::last()});
    }
    auto ready = wait_writable(fd, timeout);
    if (!ready) return std::unexpected(ConnectError{false, ready.error()});
    if (!*ready) return std::unexpected(ConnectError{true, SysError::from_code(ETIMEDOUT)});
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) {
      return std::unexpected(ConnectError{false, SysError::last()});
    }
    if (error != 0) {
      const bool timed_out = error == ETIMEDOUT || error == EAGAIN;
      return std::unexpected(
          ConnectError{timed_out, SysError::from_code(static_cast<std::uint32_t>(error))});
    }
  }
  if (auto blocking = set_blocking(fd, true); !blocking) {
    return std::unexpected(ConnectError{false, blocking.error()});
  }
  return socket;
}

std::expected<void, SysError> Socket::set_non_blocking() {
  return set_blocking(static_cast<int>(handle_), false);
}

IoResult Socket::read(std::span<std::uint8_t> buffer) {
  const ssize_t count = ::recv(static_cast<int>(handle_), buffer.data(), buffer.size(), 0);
  if (count > 0) return IoResult::moved(static_cast<std::size_t>(count));
  if (count == 0) return IoResult::of(IoResult::Kind::Ended);
  last_blocked_writing_ = false;
  return io_failure(errno);
}

IoResult Socket::write(std::span<const std::uint8_t> bytes) {
  // A peer that has gone gives EPIPE here instead of killing the process.
  const ssize_t count = ::send(static_cast<int>(handle_), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  if (count >= 0) return IoResult::moved(static_cast<std::size_t>(count));
  last_blocked_writing_ = true;
  return io_failure(errno);
}

void Socket::wait_until_ready(std::chrono::milliseconds most) { wait(most, last_blocked_writing_); }

void Socket::wait(std::chrono::milliseconds most, bool for_write) const {
  pollfd entry{static_cast<int>(handle_), static_cast<short>(for_write ? POLLOUT : POLLIN), 0};
  // An interrupted wait only comes back early, which every caller allows.
  (void)::poll(&entry, 1, static_cast<int>(std::clamp<std::int64_t>(most.count(), 0, INT_MAX)));
}

}  // namespace vn_sys
