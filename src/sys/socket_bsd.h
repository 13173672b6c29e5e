// The parts of the socket layer that the Berkeley socket interface gives
// alike on both systems: socket addresses, IP literals, the resolver's list,
// the wait for a look-up under way and the owner's moves. Included by exactly
// one of socket_posix.cpp and socket_win32.cpp, after the system's socket
// headers, which also defines `start_sockets` (the system's socket library
// ready for use).
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "sys/socket.h"

namespace vn_sys {

static_assert(sizeof(sockaddr_in6) <= 28);  // the room SocketAddress keeps

SocketAddress::SocketAddress(const void* sockaddr, std::size_t size)
    : size_(std::min(size, sizeof storage_)) {
  std::memcpy(storage_, sockaddr, size_);
}

bool SocketAddress::is_ipv6() const {
  return size_ >= sizeof(sockaddr_in6) &&
         reinterpret_cast<const sockaddr*>(storage_)->sa_family == AF_INET6;
}

std::uint16_t SocketAddress::port() const {
  if (size_ == 0) return 0;
  return ntohs(is_ipv6() ? reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_port
                         : reinterpret_cast<const sockaddr_in*>(storage_)->sin_port);
}

std::string SocketAddress::text() const {
  if (size_ == 0) return {};
  start_sockets();
  char host[INET6_ADDRSTRLEN] = {};
  if (is_ipv6()) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(storage_)->sin6_addr, host,
              sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(port());
  }
  inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(storage_)->sin_addr, host, sizeof host);
  return std::string(host) + ":" + std::to_string(port());
}

std::vector<std::uint8_t> parse_ip_literal(std::string_view text) {
  start_sockets();
  const std::string terminated(text);
  std::uint8_t bytes[16] = {};
  if (inet_pton(AF_INET, terminated.c_str(), bytes) == 1) return {bytes, bytes + 4};
  if (inet_pton(AF_INET6, terminated.c_str(), bytes) == 1) return {bytes, bytes + 16};
  return {};
}

namespace {

// The address of an IP literal with the port; none for a name.
std::optional<SocketAddress> literal_address(std::string_view host, std::uint16_t port) {
  const std::vector<std::uint8_t> literal = parse_ip_literal(host);
  if (literal.size() == 4) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memcpy(&address.sin_addr, literal.data(), 4);
    return SocketAddress(&address, sizeof address);
  }
  if (literal.size() == 16) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    std::memcpy(&address.sin6_addr, literal.data(), 16);
    return SocketAddress(&address, sizeof address);
  }
  return std::nullopt;
}

// The TCP addresses of a resolver's list (addrinfo or ADDRINFOEXW), in its
// order, each with the port. (mingw's ADDRINFOEXW points to its next entry
// through a struct of another spelling, hence the cast.)
template <class Entry>
std::vector<SocketAddress> addresses_with_port(const Entry* first, std::uint16_t port) {
  std::vector<SocketAddress> addresses;
  for (const Entry* entry = first; entry != nullptr;
       entry = reinterpret_cast<const Entry*>(entry->ai_next)) {
    if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
      sockaddr_in address;
      std::memcpy(&address, entry->ai_addr, sizeof address);
      address.sin_port = htons(port);
      addresses.emplace_back(&address, sizeof address);
    } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
      sockaddr_in6 address;
      std::memcpy(&address, entry->ai_addr, sizeof address);
      address.sin6_port = htons(port);
      addresses.emplace_back(&address, sizeof address);
    }
  }
  return addresses;
}

using Addresses = std::vector<SocketAddress>;

// How long a look-up holds its result back, for tests (milliseconds).
std::atomic<std::int64_t> g_resolve_delay_ms{0};

// How often a waiting look-up looks at the Cancel flag.
constexpr std::chrono::milliseconds k_cancel_poll{10};

// A name look-up under way on another thread (the system's or one of ours).
// The resolver's side delivers once; the asking side waits for it or leaves
// early, and whichever lets go of it last frees it.
class PendingLookup {
 public:
  // Called on the resolver's side.
  void deliver(std::expected<Addresses, SysError> outcome) {
    if (const auto delay = g_resolve_delay_ms.load(); delay > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    {
      const std::lock_guard lock(mutex_);
      outcome_ = std::move(outcome);
    }
    delivered_.notify_all();
  }

  // The outcome, or TimedOut or Cancelled as soon as the limits say so.
  std::expected<Addresses, ResolveError> wait(const ResolveLimits& limits) {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (limits.cancel != nullptr && limits.cancel->load()) {
        return std::unexpected(ResolveError{ResolveError::Kind::Cancelled});
      }
      const auto now = std::chrono::steady_clock::now();
      if (limits.deadline && now >= *limits.deadline) {
        return std::unexpected(ResolveError{ResolveError::Kind::TimedOut});
      }
      if (outcome_) {
        if (!*outcome_) return std::unexpected(ResolveError{ResolveError::Kind::Failed, outcome_->error()});
        return std::move(**outcome_);
      }
      if (limits.cancel == nullptr && !limits.deadline) {
        delivered_.wait(lock);
        continue;
      }
      auto until = limits.cancel != nullptr ? now + k_cancel_poll : *limits.deadline;
      if (limits.deadline) until = std::min(until, *limits.deadline);
      delivered_.wait_until(lock, until);
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable delivered_;
  std::optional<std::expected<Addresses, SysError>> outcome_;
};

}  // namespace

void set_resolve_delay_for_testing(std::chrono::milliseconds delay) {
  g_resolve_delay_ms.store(delay.count());
}

Socket::Socket(Socket&& other) noexcept : handle_(std::exchange(other.handle_, invalid_handle())) {}

Socket& Socket::operator=(Socket&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, invalid_handle());
  }
  return *this;
}

Socket::~Socket() { close(); }

bool Socket::valid() const { return handle_ != invalid_handle(); }

}  // namespace vn_sys
