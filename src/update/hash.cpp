/*
 * Hashes files piece by piece, and repeats refused renames and deletions until a time budget is
 * spent. hash_file passes the pieces from read_in_pieces to a SHA-256 digest, and file_differs
 * turns a mismatch or a failed read into a text. The renames and the deletion share the loop in
 * with_retries, which tries first and looks at the clock afterwards. Clock, sleep and the optional
 * stop question come from a RenameSystem, so a caller can put its own in their place.
 */
#include "update/hash.h"

#include <algorithm>
#include <memory>
#include <thread>
#include <vector>

#include "sys/sha256.h"
#include "update/log.h"

namespace vn_update {
namespace {

constexpr std::size_t kBufferSize = 64 * 1024;
constexpr std::chrono::nanoseconds kFirstWait = std::chrono::milliseconds(50);
constexpr std::chrono::nanoseconds kLongestWait = std::chrono::seconds(1);
// How often a waiting rename looks whether its caller wants it to stop.
constexpr std::chrono::nanoseconds kStopLook = std::chrono::milliseconds(100);

// Full paths in messages, so a reader knows which folder was meant.
std::string shown(const fs::path& path) {
  const auto full = vn_sys::full_path(path);
  // Without a full path the path is shown as it was given, so a failure here does not hide the
  // message it belongs to.
  return vn_sys::path_text(full ? *full : path);
}

}  // namespace

std::expected<void, vn_sys::SysError> read_in_pieces(
    const fs::path& path, const std::function<void(std::span<const std::uint8_t>)>& piece) {
  auto file = vn_sys::File::open(path, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                 vn_sys::ShareAll);
  if (!file) return std::unexpected(file.error());
  // Not zeroed: a build of many small files hashes thousands of them.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(kBufferSize);
  // The next read overwrites the buffer, so `piece` must be done with its span when it returns. An
  // error can come after some pieces were handed over, and an empty file hands over none.
  for (;;) {
    const auto got = file->read(buffer.get(), kBufferSize);
    if (!got) {
      if (got.error().is_interrupted()) continue;
      return std::unexpected(got.error());
    }
    if (*got == 0) return {};
    piece(std::span<const std::uint8_t>(buffer.get(), *got));
  }
}

std::expected<FileHash, vn_sys::SysError> hash_file(const fs::path& path) {
  vn_sys::Sha256 digest;
  FileHash hash;
  // The size is counted from the very bytes that went into the digest, so both describe the same
  // content even if the file changes meanwhile. A failed read drops the partial result.
  const auto read = read_in_pieces(path, [&](std::span<const std::uint8_t> piece) {
    digest.update(piece);
    hash.size += piece.size();
  });
  if (!read) return std::unexpected(read.error());
  hash.sha256 = to_hex(digest.finish());
  return hash;
}

std::optional<std::string> file_differs(const fs::path& path, std::uint64_t bytes, std::string_view sha256) {
  const auto hash = hash_file(path);
  if (!hash) return "could not be read: " + hash.error().text();
  // Both are compared after a full read, even when the size alone decides, because the message
  // below also gives the hash that was found.
  if (hash->size == bytes && hash->sha256 == sha256) return std::nullopt;
  return std::to_string(hash->size) + " bytes, SHA-256 " + hash->sha256 + ", not " + std::to_string(bytes) +
         " bytes, " + std::string(sha256);
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    // 0xa5 gives 'a' and then '5'. A leading zero is kept, so the text has exactly two characters
    // for each byte.
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

namespace {

// The one loop of waits for a file operation that a scanner, an indexer or a
// program still running from the file can hold up. `what` names the
// operation in texts ("rename {from} to {to}", "delete {path}"), `done` its
// success ("renamed {from}"); both only made when needed, as full paths
// cost a call to the system.
std::expected<void, RenameError> with_retries(const std::function<vn_sys::Result<void>()>& act,
                                              const std::function<std::string()>& done,
                                              const std::function<std::string()>& what,
                                              std::chrono::nanoseconds budget, const RenameSystem& system) {
  const auto start = system.now();
  auto wait = kFirstWait;
  for (int attempt = 1;; ++attempt) {
    // The try comes before any look at the budget, so a budget of 0 still makes one. A wait that
    // uses up the budget is also followed by one more try.
    const auto acted = act();
    if (acted) {
      if (attempt > 1) log::info(done() + " at try " + std::to_string(attempt));
      return {};
    }
    const auto give_up = [&] {
      return std::unexpected(RenameError(acted.error(), "could not " + what() + ": " + acted.error().text()));
    };
    if (!acted.error().is_access_trouble()) return give_up();
    const auto spent = system.now() - start;
    if (spent >= budget) return give_up();
    // The last wait is cut to what is left: with a budget of 120 ms, 50 ms are followed by 70 ms
    // instead of 100 ms.
    auto pause = std::min<std::chrono::nanoseconds>(wait, budget - spent);
    // A pause of 400 ms becomes three slices of 100 ms here and a last one of 100 ms below, with a
    // look at `stopped` before each. A shorter pause, or one without `stopped`, goes to the last
    // sleep whole.
    while (system.stopped && pause > kStopLook) {
      if (system.stopped()) break;
      system.sleep(kStopLook);
      pause -= kStopLook;
    }
    if (system.stopped && system.stopped()) {
      return std::unexpected(RenameError(acted.error(), "could not " + what() + ": stopped while it waited", true));
    }
    system.sleep(pause);
    // Doubling 800 ms would give 1600 ms, so from there on the wait stays at one second.
    wait = std::min(wait * 2, kLongestWait);
  }
}

// `stopped` stays empty here; folder_rename_system adds it where a caller may end the wait.
RenameSystem waiting_system(std::function<vn_sys::Result<void>(const fs::path&, const fs::path&)> rename) {
  return RenameSystem{
      .rename = std::move(rename),
      .now = [] { return std::chrono::steady_clock::now(); },
      .sleep = [](std::chrono::nanoseconds wait) { std::this_thread::sleep_for(wait); },
  };
}

}  // namespace

std::expected<void, RenameError> rename_with_retries(const fs::path& from, const fs::path& to,
                                                     std::chrono::nanoseconds budget,
                                                     const RenameSystem& system) {
  return with_retries([&] { return system.rename(from, to); }, [&] { return "renamed " + shown(from); },
                      [&] { return "rename " + shown(from) + " to " + shown(to); }, budget, system);
}

std::expected<void, RenameError> remove_file_with_retries(const fs::path& path, std::chrono::nanoseconds budget) {
  // The empty rename is not called: the deletion is passed as `act`, and with_retries itself uses
  // only the clock, the sleep and `stopped`.
  static const RenameSystem kSystem = waiting_system(nullptr);
  return with_retries([&] { return vn_sys::remove_file(path); }, [&] { return "deleted " + shown(path); },
                      [&] { return "delete " + shown(path); }, budget, kSystem);
}

RenameSystem folder_rename_system(std::function<bool()> stopped) {
  RenameSystem system = waiting_system(vn_sys::rename_folder);
  system.stopped = std::move(stopped);
  return system;
}

std::expected<void, RenameError> rename_folder_with_retries(const fs::path& from, const fs::path& to,
                                                            std::chrono::nanoseconds budget,
                                                            std::function<bool()> stopped) {
  // Built for this call because it carries the caller's own `stopped`; the temporary lives until
  // the rename has returned.
  return rename_with_retries(from, to, budget, folder_rename_system(std::move(stopped)));
}

std::expected<void, RenameError> rename_with_retries(const fs::path& from, const fs::path& to,
                                                     std::chrono::nanoseconds budget) {
  static const RenameSystem kSystem = waiting_system(vn_sys::rename_replace);
  return rename_with_retries(from, to, budget, kSystem);
}

}  // namespace vn_update
