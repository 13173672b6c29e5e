// What the caller of a web request decides for it: how long to wait, and
// whether redirects may leave the first server.
#pragma once

#include <chrono>
#include <memory>
#include <optional>

#include "sys/tls.h"

namespace vn_update {

struct FetchOptions {
  // Longest wait for one TCP connect.
  std::chrono::milliseconds connect_timeout{10'000};
  // Longest time without any byte moving while sending or receiving.
  std::chrono::milliseconds stall_timeout{30'000};
  // Limit for the whole request, counted from when the caller starts it;
  // the caller turns it into the deadline it hands to `exchange`.
  std::optional<std::chrono::milliseconds> time_limit;
  // Redirects may not leave the scheme, host and port of the first address.
  bool same_server = false;
  // The TLS settings for https; empty means the launcher's own
  // (`default_tls_config`). Tests give one that trusts their own authority.
  std::shared_ptr<const vn_sys::TlsConfig> tls_config;
};

}  // namespace vn_update
