#include "launcher/selfupdate/selfupdate.h"

#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/wait_for_process.h"
#include "sys/env.h"
#include "sys/file.h"
#include "sys/process.h"
#include "update/hash.h"
#include "update/lock.h"
#include "update/log.h"

namespace vn_launcher {

namespace log = vn_update::log;

void write_launcher_ok(const std::filesystem::path& root) {
  const std::filesystem::path path = root / "launcher.ok";
  const std::string line = std::to_string(vn_sys::current_process_id()) + "\n";
  auto file = vn_sys::File::open(path, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                 vn_sys::ShareAll);
  auto written = file ? file->write_all(line.data(), line.size())
                      : std::expected<void, vn_sys::SysError>(std::unexpected(file.error()));
  if (!written) {
    log::warn(vn_sys::path_text(path) + " could not be written: " + written.error().text());
  }
}

namespace {

constexpr std::string_view k_part_prefix = "Varnel.exe.new.";
constexpr std::string_view k_unhashed_part = "Varnel.exe.new";
// Varnel.exe.old is the program a launcher ran from until its swap: a virus
// scanner looks at it once it was renamed, and it cannot be deleted while
// that launcher still runs. Short, as it is waited for at the start of a
// run with the update lock held; a launcher that still runs outlasts any
// wait, and the file stays for next time.
constexpr auto k_old_launcher_budget = std::chrono::seconds(2);

void remove_leftover(const std::filesystem::path& path, std::chrono::nanoseconds budget = {}) {
  const auto removed = vn_update::remove_file_with_retries(path, budget);
  if (removed) {
    log::info("removed " + vn_sys::path_text(path));
  } else if (!removed.error().is_not_found()) {
    log::info(vn_sys::path_text(path) + " stays for next time: " + removed.error().cause().text());
  }
}

// The process named by a copy's name "Varnel.exe.new-{pid}", when the name
// is one.
std::optional<std::uint32_t> copier_of(std::string_view name) {
  constexpr std::string_view prefix = "Varnel.exe.new-";
  if (!name.starts_with(prefix)) return std::nullopt;
  const std::string_view digits = name.substr(prefix.size());
  std::uint32_t pid = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return pid;
}

}  // namespace

void remove_replaced_launcher(const std::filesystem::path& root) {
  const std::filesystem::path old = root / "Varnel.exe.old";
  std::vector<std::filesystem::path> leftovers;
  if (vn_sys::file_info(old)) leftovers.push_back(old);
  // A launcher that ended while it copied itself in left its copy behind.
  // A copy whose launcher still runs may be on its way into place.
  if (const auto entries = vn_sys::list_folder(root)) {
    for (const auto& entry : *entries) {
      const auto pid = copier_of(vn_sys::to_utf8_lossy(entry.name));
      if (pid && *pid != vn_sys::current_process_id() && process_has_ended(*pid)) leftovers.push_back(root / entry.name);
    }
  }
  if (leftovers.empty()) return;
  // Only under the lock, so never in the middle of a swap. A launcher that
  // watches its new one after the swap holds the one before open for its
  // put-back: that one stays too.
  const auto lock = vn_update::take_lock(root, std::chrono::seconds(600));
  for (const auto& path : leftovers) {
    if (lock) {
      remove_leftover(path, path == old ? k_old_launcher_budget : std::chrono::nanoseconds{});
    } else {
      log::info(vn_sys::path_text(path) + " stays for next time: " + lock.error().text());
    }
  }
}

std::filesystem::path launcher_part_path(const std::filesystem::path& root, std::string_view sha256) {
  return root / vn_sys::from_utf8(std::string(k_part_prefix) + std::string(sha256));
}

void remove_launcher_parts(const std::filesystem::path& root, std::string_view keep_sha256) {
  const auto entries = vn_sys::list_folder(root);
  if (!entries) return;
  for (const auto& entry : *entries) {
    const std::string name = vn_sys::to_utf8_lossy(entry.name);
    const bool other_part = name.starts_with(k_part_prefix) &&
                            (keep_sha256.empty() || std::string_view(name).substr(k_part_prefix.size()) != keep_sha256);
    if (other_part || name == k_unhashed_part) remove_leftover(root / entry.name);
  }
}

}  // namespace vn_launcher
