// Helpers for tests of the HTTP client against the test site.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "sys/tls_testing.h"
#include "testsite.h"
#include "update/http/fetch_options.h"

namespace vn_update::testing {

// Short waits, so that a test that goes wrong ends soon.
inline FetchOptions quick_options(std::chrono::milliseconds stall_timeout = std::chrono::seconds(2)) {
  FetchOptions options;
  options.connect_timeout = std::chrono::seconds(5);
  options.stall_timeout = stall_timeout;
  return options;
}

// Quick options under which https trusts the test site's authority alone.
inline FetchOptions quick_tls_options(std::chrono::milliseconds stall_timeout = std::chrono::seconds(2)) {
  FetchOptions options = quick_options(stall_timeout);
  options.tls_config = vn_sys::testing::test_root_config();
  return options;
}

// The site's generated pattern as text.
inline std::string pattern(std::uint64_t offset, std::size_t count) {
  const auto bytes = vn_test::generated_bytes(offset, count);
  return {bytes.begin(), bytes.end()};
}

}  // namespace vn_update::testing
