// Trying a download again after trouble on the line: the one loop of tries
// and the one wait between them, for the game's objects and the launcher's
// own file alike.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include "update/fetch/fetch_context.h"
#include "update/http/http_error.h"

namespace vn_update {

// Waits `wait` unless Cancel comes first; looks at Cancel and refreshes the
// update lock when due (refresh_if_due) every 50 ms meanwhile. False when
// Cancel came first.
[[nodiscard]] bool wait_unless_cancelled(FetchContext& context, std::chrono::milliseconds wait);

// One try of a download into a file that the next try takes up.
using DownloadTry = std::function<std::expected<void, HttpError>()>;

// Runs `download` until it succeeds or fails for good. After Unreachable,
// Stalled or LineCut it is tried again after each of the context's waits in
// turn, each logged as "{name}: {error}; trying again in {ms} ms"; a try that
// grew `part` by 256 KiB or more starts the count of waits afresh. Cancel
// before a try or during a wait gives Cancelled; otherwise the last try's
// error is handed up as it came.
[[nodiscard]] std::expected<void, HttpError> download_with_retries(FetchContext& context,
                                                                   const std::string& name,
                                                                   const std::filesystem::path& part,
                                                                   const DownloadTry& download);

}  // namespace vn_update
