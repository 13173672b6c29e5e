// File hashing and renames that wait out a file someone holds for a moment
// (a virus scanner, an indexer, a second launcher reading it).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sys/error.h"
#include "sys/file.h"
#include "update/error.h"

namespace vn_update {

namespace fs = std::filesystem;

struct FileHash {
  std::uint64_t size = 0;
  std::string sha256;  // 64 lower-case hexadecimal characters
};

// Hands the file's content to `piece`, in order, through one 64 KiB buffer
// (the file is opened shared for read, write and delete); or the system's
// error of the open or of a read.
[[nodiscard]] std::expected<void, vn_sys::SysError> read_in_pieces(
    const fs::path& path, const std::function<void(std::span<const std::uint8_t>)>& piece);

// The size and SHA-256 of a file, read in pieces through one 64 KiB buffer
// (the file is opened shared for read, write and delete); or the system's
// error of the open or of a read.
[[nodiscard]] std::expected<FileHash, vn_sys::SysError> hash_file(const fs::path& path);

// Why the file at `path` is not the one of `bytes` bytes with this SHA-256
// (64 lower-case hex, as manifests and hash_file give it, compared exactly):
// "could not be read: {error}" or "{n} bytes, SHA-256 {hex}, not {bytes}
// bytes, {sha256}"; nothing when it is that file.
[[nodiscard]] std::optional<std::string> file_differs(const fs::path& path, std::uint64_t bytes,
                                                      std::string_view sha256);

// Lower-case hexadecimal, the high half of each byte first.
[[nodiscard]] std::string to_hex(std::span<const std::uint8_t> bytes);

// A rename (or a deletion) that failed: the system's error of the last try,
// so callers can ask what kind of failure it was, and the text
// "could not rename {from} to {to}: {error}" ("could not delete {path}: ...").
class RenameError {
 public:
  RenameError(vn_sys::SysError cause, std::string text, bool stopped = false)
      : cause_(std::move(cause)), text_(std::move(text)), stopped_(stopped) {}

  [[nodiscard]] const vn_sys::SysError& cause() const { return cause_; }
  [[nodiscard]] const std::string& text() const { return text_; }
  [[nodiscard]] bool is_not_found() const { return cause_.is_not_found(); }
  [[nodiscard]] bool is_access_trouble() const { return cause_.is_access_trouble(); }
  // The caller's stop came while the rename waited (the cause is the last
  // try's error).
  [[nodiscard]] bool stopped() const { return stopped_; }
  // As the cause of a chain of context messages.
  [[nodiscard]] Error error() const { return Error(text_); }

 private:
  vn_sys::SysError cause_;
  std::string text_;
  bool stopped_ = false;
};

// Moves `from` to `to`, replacing a file at `to`. Access trouble (access
// denied, a sharing or lock violation) is tried again after 50, 100, 200,
// 400, 800 ms and then every second until `budget` is spent; a budget of 0
// makes one try. Any other failure ends it at once. Either the rename
// happened or `from` is where it was.
[[nodiscard]] std::expected<void, RenameError> rename_with_retries(
    const fs::path& from, const fs::path& to, std::chrono::nanoseconds budget);

// What rename_with_retries takes from the system, for tests that count tries
// and waits without waiting.
struct RenameSystem {
  std::function<vn_sys::Result<void>(const fs::path& from, const fs::path& to)> rename;
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::nanoseconds)> sleep;
  // Looked at every 100 ms of a wait, when set: true ends the waiting with
  // a stopped RenameError.
  std::function<bool()> stopped;
};
[[nodiscard]] std::expected<void, RenameError> rename_with_retries(
    const fs::path& from, const fs::path& to, std::chrono::nanoseconds budget,
    const RenameSystem& system);

// Deletes the file `path` with the waits of rename_with_retries: a virus
// scanner that holds a file it just saw, or a program still running from it
// (which Windows refuses to delete), lets go after a while. Not found, and
// any other failure, ends it at once.
[[nodiscard]] std::expected<void, RenameError> remove_file_with_retries(const fs::path& path,
                                                                       std::chrono::nanoseconds budget);

// A folder's rename (vn_sys::rename_folder: an existing `to` ends it at
// once) with the same waits, which `stopped` (may be empty) can end.
// Scanners and indexers open freshly written files for a while, and a
// folder with an open file below it cannot be renamed on Windows: callers
// give it a budget of about a minute.
[[nodiscard]] std::expected<void, RenameError> rename_folder_with_retries(
    const fs::path& from, const fs::path& to, std::chrono::nanoseconds budget,
    std::function<bool()> stopped);
[[nodiscard]] RenameSystem folder_rename_system(std::function<bool()> stopped);

}  // namespace vn_update
