#include "update/lock.h"

#include <nlohmann/json.hpp>

#include <thread>

#include "sys/env.h"
#include "update/debug_text.h"
#include "update/log.h"

namespace vn_update {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto k_take_time = 3s;
constexpr auto k_busy_wait = 50ms;
constexpr auto k_release_time = 1s;
constexpr auto k_release_wait = 20ms;
// Refusals in a row, with no lock file there, that mean the folder itself
// refuses a new file (no rights, read-only) rather than a lock on its way
// out (Windows refuses a file that is being deleted for a moment).
constexpr int k_refusals_of_folder = 3;
constexpr std::string_view k_lock_file = "update.lock";

std::uint64_t now_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

std::uint64_t distance(std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; }

std::uint64_t whole_seconds(LockAge age) { return age.count() / 1000; }

// Launchers racing on one root share one log, whose lines carry no process:
// the holder's id on its taking and its release lets a reader of the log see
// who held the lock when, and that no two held it at once.
std::string holder_line(std::string_view what) {
  return std::string(k_lock_file) + " " + std::string(what) + " by process " +
         std::to_string(vn_sys::current_process_id());
}

std::expected<UpdateLock, LockError> failed(vn_sys::SysError error) {
  return std::unexpected(LockError{LockFailed{std::move(error)}});
}

}  // namespace

std::string LockError::text() const {
  if (const auto* busy = std::get_if<LockBusy>(&reason)) {
    if (!busy->pid) return "another update is running";
    return "another update is running (process " + std::to_string(*busy->pid) + ", " +
           std::to_string(whole_seconds(busy->age)) + " s ago)";
  }
  return "the lock could not be made: " + std::get<LockFailed>(reason).error.text();
}

LockContent parse_lock_content(std::string_view bytes) {
  LockContent content;
  const auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return content;
  if (const auto pid = json.find("pid");
      pid != json.end() && pid->is_number_unsigned() && pid->get<std::uint64_t>() <= 0xFFFFFFFFu) {
    content.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
  }
  if (const auto time = json.find("time"); time != json.end() && time->is_number_unsigned()) {
    content.time_ms = time->get<std::uint64_t>();
  }
  return content;
}

std::string lock_content(std::uint32_t pid, std::uint64_t time_ms) {
  return "{\"pid\":" + std::to_string(pid) + ",\"time\":" + std::to_string(time_ms) + "}\n";
}

UpdateLock& UpdateLock::operator=(UpdateLock&& other) noexcept {
  if (this != &other) {
    release();
    file_ = std::move(other.file_);
    path_ = std::move(other.path_);
  }
  return *this;
}

std::expected<void, vn_sys::SysError> UpdateLock::refresh() {
  const std::string line = lock_content(vn_sys::current_process_id(), now_ms());
  return file_.replace_content(line.data(), line.size());
}

void UpdateLock::release() {
  if (!file_.is_open()) return;
  // Said while still held, so that the next holder's line always comes after.
  log::info(holder_line("released"));
  file_.close();
  const auto start = Clock::now();
  while (true) {
    const auto removed = vn_sys::remove_file(path_);
    if (removed || removed.error().is_not_found()) return;
    if (!removed.error().is_access_trouble() || Clock::now() - start > k_release_time) return;
    std::this_thread::sleep_for(k_release_wait);
  }
}

std::expected<UpdateLock, LockError> take_lock(const fs::path& root,
                                               std::chrono::seconds stale_after) {
  const fs::path path = root / k_lock_file;
  const auto start = Clock::now();
  LockBusy last;
  int refusals = 0;
  while (Clock::now() - start < k_take_time) {
    auto file = vn_sys::File::open(path, vn_sys::Access::ReadWrite, vn_sys::Disposition::CreateNew,
                                   vn_sys::ShareRead | vn_sys::ShareWrite);
    if (file) {
      // Held from here on: the release below says so too.
      log::info(holder_line("taken"));
      UpdateLock lock(std::move(*file), path);
      if (auto written = lock.refresh(); !written) {
        lock.release();
        return failed(std::move(written.error()));
      }
      return lock;
    }
    if (file.error().is_access_trouble()) {
      // No lock file to be refused by: the folder cannot be written.
      const auto there = vn_sys::file_info(path);
      if (!there && there.error().is_not_found()) {
        if (++refusals >= k_refusals_of_folder) return failed(std::move(file.error()));
      } else {
        refusals = 0;
      }
      std::this_thread::sleep_for(k_busy_wait);
      continue;
    }
    refusals = 0;
    if (!file.error().is_already_exists()) return failed(std::move(file.error()));

    const auto bytes = vn_sys::read_file(path);
    if (!bytes) {
      if (bytes.error().is_not_found()) continue;
      return failed(bytes.error());
    }
    const LockContent content = parse_lock_content(*bytes);
    last.pid = content.pid;
    if (content.time_ms) {
      last.age = LockAge(distance(now_ms(), *content.time_ms));
    } else {
      const auto info = vn_sys::file_info(path);
      if (!info) {
        if (info.error().is_not_found()) continue;
        return failed(info.error());
      }
      const auto since = std::chrono::system_clock::now() - info->last_write;
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
      last.age = LockAge(ms > 0 ? static_cast<std::uint64_t>(ms) : 0);
    }

    // Only a file that nobody holds open can be deleted: that is the test of
    // whether its holder still lives.
    const auto removed = vn_sys::remove_file(path);
    if (removed) {
      const std::string pid = optional_number(last.pid);
      const std::uint64_t age = whole_seconds(last.age);
      // Whole seconds, as shown: an age of exactly the limit is still fresh.
      if (stale_after.count() < 0 || age > static_cast<std::uint64_t>(stale_after.count())) {
        log::warn(std::string(k_lock_file) + " of process " + pid + " not refreshed for " +
                  std::to_string(age) + " s: taken over");
      } else {
        log::warn(std::string(k_lock_file) + " of process " + pid + " (refreshed " +
                  std::to_string(age) + " s ago) was open nowhere: taken over");
      }
      continue;
    }
    if (removed.error().is_not_found()) continue;
    return std::unexpected(LockError{last});
  }
  return std::unexpected(LockError{last});
}

}  // namespace vn_update
