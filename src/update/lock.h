// The update lock: update.lock in the install folder, held as a file that
// other processes may read but not delete. A lock whose holder has died can
// be deleted, and is then taken over.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sys/file.h"

namespace vn_update {

namespace fs = std::filesystem;

// Milliseconds without a sign: the distance to a holder's "time" can be
// anything up to 2^64 - 1.
using LockAge = std::chrono::duration<std::uint64_t, std::milli>;

struct LockBusy {
  std::optional<std::uint32_t> pid;  // the holder, when its file named one
  LockAge age{0};                    // since the holder last refreshed it
};

struct LockFailed {
  vn_sys::SysError error;
};

struct LockError {
  std::variant<LockBusy, LockFailed> reason;
  [[nodiscard]] bool busy() const { return std::holds_alternative<LockBusy>(reason); }
  [[nodiscard]] std::string text() const;
};

// What a holder wrote into update.lock.
struct LockContent {
  std::optional<std::uint32_t> pid;
  std::optional<std::uint64_t> time_ms;  // milliseconds since 1970
};

// Reads the holder's line; anything unreadable gives neither value.
[[nodiscard]] LockContent parse_lock_content(std::string_view bytes);
// {"pid":N,"time":MS} and a line feed.
[[nodiscard]] std::string lock_content(std::uint32_t pid, std::uint64_t time_ms);

class UpdateLock {
 public:
  UpdateLock(vn_sys::File file, fs::path path) : file_(std::move(file)), path_(std::move(path)) {}
  UpdateLock(UpdateLock&&) noexcept = default;
  UpdateLock& operator=(UpdateLock&& other) noexcept;
  UpdateLock(const UpdateLock&) = delete;
  UpdateLock& operator=(const UpdateLock&) = delete;
  ~UpdateLock() { release(); }

  // Rewrites the holder's line with this process and the current time.
  [[nodiscard]] std::expected<void, vn_sys::SysError> refresh();
  // Closes and deletes the file; never fails, later calls do nothing.
  void release();
  [[nodiscard]] const fs::path& path() const { return path_; }

 private:
  vn_sys::File file_;
  fs::path path_;
};

// Takes the lock of the install folder within about 3 seconds, taking over
// a lock whose holder is gone. Callers pass 600 s as `stale_after`, which
// only chooses the words of the take-over warning. LockBusy: another
// process holds it. LockFailed: the lock file could not be made or read,
// among them a folder that refuses new files (no rights, read-only), told
// apart from a held lock by the missing lock file.
[[nodiscard]] std::expected<UpdateLock, LockError> take_lock(const fs::path& root,
                                                             std::chrono::seconds stale_after);

}  // namespace vn_update
