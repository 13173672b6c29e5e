/*
 * Runs a download again after passing trouble and works out how long to wait in between.
 * download_with_retries holds the loop: it judges each try by its error and by how much the part
 * file grew, takes the planned wait from the config, lets wait_after adjust it to the server's
 * Retry-After and spread it, and sleeps in wait_unless_cancelled. The parsing helpers accept whole
 * numbers and one date form and give nothing for other input.
 */
#include "update/fetch/retry.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <random>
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

// Longer than any wait that matters, and far from the clock's limits.
constexpr std::uint64_t k_longest_seconds = 1'000'000'000;

// A part file that does not exist yet counts as empty, so the first try can be measured like the
// later ones.
std::uint64_t size_or_zero(const fs::path& path) {
  const auto info = vn_sys::file_info(path);
  return info ? info->size : 0;
}

// Takes plain digits only, so signs, spaces and points give nothing, while leading zeros are fine:
// "007" is 7. A number too big for 64 bits is still a valid one and becomes k_longest_seconds, as
// does any other above that limit.
std::optional<std::uint64_t> digits(std::string_view text) {
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return k_longest_seconds;
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::min(value, k_longest_seconds);
}

// Its index in `names`, when `text` is one of them.
template <std::size_t N>
std::optional<unsigned> index_of(std::string_view text, const std::array<std::string_view, N>& names) {
  for (unsigned i = 0; i < N; ++i) {
    if (names[i] == text) return i;
  }
  return std::nullopt;
}

// "Sun, 06 Nov 1994 08:49:37 GMT" (IMF-fixdate).
std::optional<std::chrono::sys_seconds> parse_http_date(std::string_view text) {
  static constexpr std::array<std::string_view, 7> days{"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
  static constexpr std::array<std::string_view, 12> months{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // The length is tested first, which makes the fixed positions after it valid to read. A
  // one-digit day makes the text 28 long and is refused here.
  if (text.size() != 29 || text.substr(3, 2) != ", " || text[7] != ' ' || text[11] != ' ' || text[16] != ' ' ||
      text[19] != ':' || text[22] != ':' || text.substr(25) != " GMT") {
    return std::nullopt;
  }
  // The weekday only has to be one of the seven names; it has no part in the result.
  const auto weekday = index_of(text.substr(0, 3), days);
  const auto month = index_of(text.substr(8, 3), months);
  const auto day = digits(text.substr(5, 2));
  const auto year = digits(text.substr(12, 4));
  const auto hour = digits(text.substr(17, 2));
  const auto minute = digits(text.substr(20, 2));
  const auto second = digits(text.substr(23, 2));
  if (!weekday || !month || !day || !year || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for leap seconds and carries over in the sum below: 08:49:60 becomes
  // 08:50:00.
  if (*hour > 23 || *minute > 59 || *second > 60) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(static_cast<int>(*year)),
                                         std::chrono::month(*month + 1), std::chrono::day(static_cast<unsigned>(*day))};
  // Refuses days the month does not have, such as 31 Feb, and accepts 29 Feb in leap years only.
  if (!date.ok()) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
         std::chrono::seconds(*second);
}

std::uint64_t random_draw() {
  // One engine per thread, so pool workers can draw at the same time without a lock.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return engine();
}

}  // namespace

bool wait_unless_cancelled(const std::atomic<bool>& cancel, std::chrono::milliseconds wait,
                           const std::function<void()>& every_look) {
  // The steady clock keeps the wait right when the system time is changed. Cancel is looked at
  // before the time, so even a wait of 0 notices it and calls every_look once. The last sleep is
  // cut to what remains: 120 ms is slept as about 50, 50 and 20.
  const auto until = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (cancel.load()) return false;
    if (every_look) every_look();
    const auto now = std::chrono::steady_clock::now();
    if (now >= until) return true;
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, k_wait_step));
  }
}

bool wait_unless_cancelled(FetchContext& context, const std::atomic<bool>& stop,
                           std::chrono::milliseconds wait) {
  return wait_unless_cancelled(stop, wait, [&context] { refresh_if_due(context); });
}

std::optional<std::chrono::seconds> parse_retry_after(std::string_view value,
                                                      std::chrono::system_clock::time_point now) {
  if (const auto seconds = digits(value)) return std::chrono::seconds(*seconds);
  const auto date = parse_http_date(value);
  if (!date) return std::nullopt;
  if (*date <= now) return std::chrono::seconds(0);
  // Rounded up, so that the next try does not come before the date: 29.2 s left gives 30 s.
  return std::chrono::ceil<std::chrono::seconds>(*date - now);
}

std::chrono::milliseconds spread_wait(std::chrono::milliseconds wait, std::uint64_t draw) {
  if (wait.count() <= 0) return wait;
  // For 1000 ms the quarter is 250 and the width 501: draw 0 gives 750, draw 500 gives 1250, and
  // draw 501 starts again at 750. Below 4 ms the quarter is 0 and the wait stays as it is.
  const std::int64_t quarter = wait.count() / 4;
  const auto width = static_cast<std::uint64_t>(2 * quarter + 1);
  return std::chrono::milliseconds(wait.count() - quarter + static_cast<std::int64_t>(draw % width));
}

std::chrono::milliseconds wait_after(const HttpError& error, std::chrono::milliseconds planned) {
  std::optional<std::chrono::seconds> asked;
  // For a Status error the detail is read as the Retry-After value; text that does not parse
  // counts as no request.
  if (error.kind() == HttpError::Kind::Status && !error.detail().empty()) {
    asked = parse_retry_after(error.detail(), std::chrono::system_clock::now());
  }
  if (!asked || std::min(*asked, k_longest_retry_after) <= planned) return spread_wait(planned, random_draw());
  const std::chrono::milliseconds base = std::min(*asked, k_longest_retry_after);
  // Spreading can go past either limit, hence the clamp. With 5 s asked and 4 s planned, 3750 to
  // 6250 ms becomes 4000 to 6250. With an hour asked, the base is 60 s and the upper half of the
  // spread is cut to 60 s. The branch above has returned unless `planned` is below the base, so
  // the clamp's limits are in order.
  return std::clamp<std::chrono::milliseconds>(spread_wait(base, random_draw()), planned, k_longest_retry_after);
}

std::expected<void, HttpError> download_with_retries(FetchContext& context, const std::atomic<bool>& stop,
                                                     const std::string& name, const fs::path& part,
                                                     const DownloadTry& download) {
  std::size_t try_index = 0;
  for (;;) {
    if (stop.load()) return std::unexpected(HttpError::cancelled());
    // Measured anew before each try, so only this try's own growth counts. From a part of 100000
    // bytes the mark is 362144.
    const std::uint64_t mark = size_or_zero(part) + k_progress_mark;
    auto downloaded = download();
    if (downloaded || !worth_another_try(downloaded.error())) return downloaded;
    if (size_or_zero(part) >= mark) try_index = 0;
    // With n waits configured, n + 1 tries in a row without enough progress end the loop with the
    // last error. With no waits there is no second try.
    if (try_index >= context.config.waits.size()) return downloaded;
    const auto wait = wait_after(downloaded.error(), context.config.waits[try_index]);
    log::warn(name + ": " + downloaded.error().text() + "; trying again in " + std::to_string(wait.count()) +
              " ms");
    if (!wait_unless_cancelled(context, stop, wait)) return std::unexpected(HttpError::cancelled());
    ++try_index;
  }
}

}  // namespace vn_update
