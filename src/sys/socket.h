// TCP connections for the HTTP client: name resolution, connecting with a
// time-out, and non-blocking reads and writes (Winsock on Windows, BSD
// sockets on POSIX).
//
//   auto addresses = resolve("localhost", 8080);          // or an error
//   auto socket = Socket::connect((*addresses)[0], 10s);  // or a ConnectError
//   socket->set_non_blocking();
//   socket->write(bytes);  // IoResult
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sys/error.h"
#include "sys/stream.h"

namespace vn_sys {

// One address to connect to: IPv4 or IPv6, with its port.
class SocketAddress {
 public:
  SocketAddress() = default;
  // The raw sockaddr_in or sockaddr_in6 as the system gives it.
  SocketAddress(const void* sockaddr, std::size_t size);

  [[nodiscard]] bool is_ipv6() const;
  [[nodiscard]] std::uint16_t port() const;
  // "192.0.2.7:443" or "[2001:db8::1]:443"
  [[nodiscard]] std::string text() const;
  [[nodiscard]] const void* data() const { return storage_; }
  [[nodiscard]] std::size_t size() const { return size_; }

 private:
  alignas(8) unsigned char storage_[28] = {};  // room for sockaddr_in6
  std::size_t size_ = 0;
};

// The address bytes of an IPv4 or IPv6 literal ("127.0.0.1", "::1"): 4 or 16
// bytes, or none when the text is no such literal.
[[nodiscard]] std::vector<std::uint8_t> parse_ip_literal(std::string_view text);

// What bounds one name look-up: the caller's deadline (none: the resolver's
// own time-outs alone) and its Cancel flag (none: no Cancel), which is
// looked at every few milliseconds while the resolver works.
struct ResolveLimits {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const std::atomic<bool>* cancel = nullptr;
};

struct ResolveError {
  enum class Kind {
    Failed,     // the resolver answered with an error: `error`
    TimedOut,   // the deadline came first
    Cancelled,  // the Cancel flag was set first
  };
  Kind kind = Kind::Failed;
  SysError error{0, {}};  // for Failed
};

// The addresses of `host` (a name, or an IP literal taken as it is) with
// `port`, in the resolver's order. A failed look-up gives the resolver's
// error; the text has no " (os error N)" tail where the resolver has no code
// of the system's kind (POSIX getaddrinfo). The call returns by the deadline
// and soon after Cancel even when the resolver is slower: the look-up is then
// asked to stop (where the system can stop one) and its result, whenever it
// comes, is dropped.
[[nodiscard]] std::expected<std::vector<SocketAddress>, ResolveError> resolve(
    std::string_view host, std::uint16_t port, const ResolveLimits& limits = {});

// For tests: every look-up of a name from now on holds its result back this
// long before it delivers it, as a slow resolver would (0 for none).
void set_resolve_delay_for_testing(std::chrono::milliseconds delay);

struct ConnectError {
  bool timed_out = false;  // no answer within the time-out (or it would block)
  SysError error;          // otherwise what the system said
};

// A connected TCP socket; closed when it ends. Reading gives Ended when the
// peer closed its side with a FIN, Failed (the system's text) for a reset.
class Socket final : public Stream {
 public:
  Socket() = default;
  Socket(Socket&& other) noexcept;
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() override;

  // Opens a socket of the address's family and connects within `timeout`.
  [[nodiscard]] static std::expected<Socket, ConnectError> connect(
      const SocketAddress& address, std::chrono::milliseconds timeout);

  [[nodiscard]] std::expected<void, SysError> set_non_blocking();

  [[nodiscard]] IoResult read(std::span<std::uint8_t> buffer) override;
  [[nodiscard]] IoResult write(std::span<const std::uint8_t> bytes) override;
  // Waits for the way the last read or write that would block needed.
  void wait_until_ready(std::chrono::milliseconds most) override;
  // Waits until the socket is readable (or writable, `for_write`), has
  // failed or ended, or `most` has passed.
  void wait(std::chrono::milliseconds most, bool for_write) const;

  [[nodiscard]] bool valid() const;
  // The system's socket (a SOCKET or a descriptor), for the TLS layer.
  [[nodiscard]] std::uintptr_t native() const { return handle_; }

 private:
  explicit Socket(std::uintptr_t handle) : handle_(handle) {}
  void close() noexcept;
  std::uintptr_t handle_ = invalid_handle();
  bool last_blocked_writing_ = false;
  static std::uintptr_t invalid_handle();
};

}  // namespace vn_sys
