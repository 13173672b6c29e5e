// How one update run fetches: the waits between tries of one object and the
// web request options. The flow makes it once per run from the settings.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>

#include "sys/volume.h"
#include "update/http/fetch_options.h"

namespace vn_update {

// How the volume of a folder is read before a run downloads (tests give
// another answer).
using VolumeSpaceOf = std::function<vn_sys::Result<vn_sys::VolumeSpace>(const std::filesystem::path& folder)>;

struct FetchConfig {
  // Before the second, third and fourth try of one object.
  std::array<std::chrono::milliseconds, 3> waits{std::chrono::seconds(1), std::chrono::seconds(4),
                                                 std::chrono::seconds(10)};
  // Connect 10 s, stall 30 s, no time limit, redirects anywhere.
  FetchOptions options;
  // The update lock's time is rewritten at most this often, so that another
  // launcher does not take it for the lock of a dead process.
  std::chrono::milliseconds lock_refresh_every{std::chrono::seconds(10)};
  // Objects fetched at once, each over a connection of its own (1 to 16;
  // 1 fetches one object after another). A lane idles a round trip per
  // object between its requests: over a home line a build of many small
  // files needs 16 to come near the line's own speed.
  unsigned connections = 16;
  VolumeSpaceOf volume_space = vn_sys::volume_space;
};

// The defaults, or three waits of `retry_ms` each when the person set one
// (0 makes the tries follow each other at once).
[[nodiscard]] FetchConfig fetch_config(std::optional<std::uint64_t> retry_ms);

}  // namespace vn_update
