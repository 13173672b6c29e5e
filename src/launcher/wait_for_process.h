// Waiting for another process to end, with a limit and the cancel flag.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

namespace vn_launcher {

// True when the process `id` has ended, or cannot be opened or watched (it
// counts as ended); false when `limit` passed first or `cancel` was set.
// Looks at the flag at least every 100 ms.
[[nodiscard]] bool wait_for_process(std::uint32_t id, std::chrono::milliseconds limit,
                                    const std::atomic<bool>& cancel);

// True when the process `id` has ended, or cannot be opened or watched.
[[nodiscard]] bool process_has_ended(std::uint32_t id);

}  // namespace vn_launcher
