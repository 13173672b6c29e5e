#include "update/fetch/fetch_config.h"

#include <algorithm>

namespace vn_update {

// Any wait longer than this is as good as forever, and stays far from the
// limits of the clock's arithmetic (a setting may be up to 2^64 - 1).
constexpr std::uint64_t k_longest_wait_ms = 1'000'000'000'000;  // about 31 years

FetchConfig fetch_config(std::optional<std::uint64_t> retry_ms) {
  FetchConfig config;
  if (retry_ms) {
    const std::chrono::milliseconds wait(static_cast<std::int64_t>(std::min(*retry_ms, k_longest_wait_ms)));
    config.waits = {wait, wait, wait};
  }
  return config;
}

}  // namespace vn_update
