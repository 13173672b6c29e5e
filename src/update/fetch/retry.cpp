#include "update/fetch/retry.h"

#include <algorithm>
#include <thread>

#include "sys/file.h"
#include "update/log.h"

namespace vn_update {

namespace {

using namespace std::chrono_literals;

// A try that moved this much was worth it: the count of waits starts again.
constexpr std::uint64_t k_progress_mark = 262144;
// Cancel is honoured, and the lock refreshed, this often during a wait.
constexpr std::chrono::milliseconds k_wait_step = 50ms;

std::uint64_t size_or_zero(const fs::path& path) {
  const auto info = vn_sys::file_info(path);
  return info ? info->size : 0;
}

}  // namespace

bool wait_unless_cancelled(FetchContext& context, std::chrono::milliseconds wait) {
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (context.cancel.load()) return false;
    refresh_if_due(context);
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, k_wait_step));
  }
}

std::expected<void, HttpError> download_with_retries(FetchContext& context, const std::string& name,
                                                     const fs::path& part, const DownloadTry& download) {
  std::size_t try_index = 0;
  for (;;) {
    if (context.cancel.load()) return std::unexpected(HttpError::cancelled());
    const std::uint64_t mark = size_or_zero(part) + k_progress_mark;
    auto downloaded = download();
    if (downloaded || !worth_another_try(downloaded.error())) return downloaded;
    if (size_or_zero(part) >= mark) try_index = 0;
    if (try_index >= context.config.waits.size()) return downloaded;
    const auto wait = context.config.waits[try_index];
    log::warn(name + ": " + downloaded.error().text() + "; trying again in " + std::to_string(wait.count()) +
              " ms");
    if (!wait_unless_cancelled(context, wait)) return std::unexpected(HttpError::cancelled());
    ++try_index;
  }
}

}  // namespace vn_update
