// Trying a download again after trouble on the line or a busy server: the
// one loop of tries and the one wait between them, for the game's objects
// and the launcher's own file alike.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "update/fetch/fetch_context.h"
#include "update/http/http_error.h"

namespace vn_update {

// Waits `wait` unless Cancel comes first; looks at Cancel, and calls
// `every_look` (may be empty), every 50 ms meanwhile. False when Cancel came
// first.
[[nodiscard]] bool wait_unless_cancelled(const std::atomic<bool>& cancel, std::chrono::milliseconds wait,
                                         const std::function<void()>& every_look = {});
// The same with `stop` for Cancel, refreshing the context's update lock
// when due (refresh_if_due).
[[nodiscard]] bool wait_unless_cancelled(FetchContext& context, const std::atomic<bool>& stop,
                                         std::chrono::milliseconds wait);

// The longest wait a server's Retry-After sets.
inline constexpr std::chrono::seconds k_longest_retry_after{60};

// The wait that a Retry-After header's value asks for: delay-seconds
// ("120"), or an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT", the one form
// servers send today) counted from `now`, 0 once it has passed. Nothing for
// anything else. Numbers too long for the clock count as very long.
[[nodiscard]] std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                                    std::chrono::system_clock::time_point now);

// `wait` moved by up to a quarter of its length either way, by `draw` (a
// number taken uniformly from all 64-bit values): a crowd of launchers that
// met the same trouble does not come back in step. 0 stays 0.
[[nodiscard]] std::chrono::milliseconds spread_wait(std::chrono::milliseconds wait, std::uint64_t draw);

// The wait before the next try after `error`: `planned` spread at random
// (spread_wait); or, when the server's Retry-After asks for longer, that
// (counted up to 60 s) spread at random, but never below `planned` nor
// over 60 s.
[[nodiscard]] std::chrono::milliseconds wait_after(const HttpError& error, std::chrono::milliseconds planned);

// One try of a download into a file that the next try takes up.
using DownloadTry = std::function<std::expected<void, HttpError>()>;

// Runs `download` until it succeeds or fails for good. After trouble worth
// another try (worth_another_try) it is tried again after each of the
// context's waits in turn (as wait_after makes them), each logged as
// "{name}: {error}; trying again in {ms} ms"; a try that
// grew `part` by 256 KiB or more starts the count of waits afresh. `stop`
// (the person's Cancel, or the pool's stop) before a try or during a wait
// gives Cancelled; otherwise the last try's error is handed up as it came.
[[nodiscard]] std::expected<void, HttpError> download_with_retries(FetchContext& context,
                                                                   const std::atomic<bool>& stop,
                                                                   const std::string& name,
                                                                   const std::filesystem::path& part,
                                                                   const DownloadTry& download);

}  // namespace vn_update
