// Rounds and seeds of the reliability campaigns. CI runs each campaign for a
// few rounds; scripts/reliability.sh runs them for long with
// VARNEL_CAMPAIGN_ROUNDS, and VARNEL_CAMPAIGN_SEED replays a failure's rounds.
// Each campaign prints its figures on lines that begin with "campaign ",
// which the script gathers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <string_view>

#include "sys/env.h"

namespace vn_campaign {

inline std::uint64_t env_number(std::string_view name, std::uint64_t fallback) {
  const auto value = vn_sys::env_var(name);
  if (!value) return fallback;
  return std::stoull(vn_sys::to_utf8_lossy(*value));
}

inline std::uint64_t rounds(std::uint64_t in_ci) { return env_number("VARNEL_CAMPAIGN_ROUNDS", in_ci); }

inline std::uint32_t seed() {
  return static_cast<std::uint32_t>(env_number("VARNEL_CAMPAIGN_SEED", std::random_device{}()));
}

// One line of figures: "campaign {name}: {text}".
inline void report(std::string_view name, const std::string& text) {
  std::printf("campaign %.*s: %s\n", static_cast<int>(name.size()), name.data(), text.c_str());
  std::fflush(stdout);
}

}  // namespace vn_campaign
