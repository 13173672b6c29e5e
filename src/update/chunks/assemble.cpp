#include "update/chunks/assemble.h"

#include <array>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <system_error>
#include <thread>

#include "sys/file.h"
#include "sys/sha256.h"
#include "update/chunks/chunk_objects.h"
#include "update/hash.h"
#include "update/log.h"
#include "update/stage_paths.h"
#include "update/unpack_file.h"

namespace vn_update {
namespace {

using stage_paths::shown;

// The SHA-256 of the whole file, taken on a thread of its own while the
// next chunk is read and proved: each byte is hashed twice (as part of its
// chunk, then of the file), and on two cores the second pass then costs
// almost nothing. Chunks pass through two buffers in turn; a buffer is
// filled only once the hasher is done with it. Without a thread from the
// system the hashing happens as each chunk is handed over.
class WholeFileHash {
 public:
  WholeFileHash() {
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
      // hashed on the caller's thread
    }
  }
  ~WholeFileHash() {
    {
      std::lock_guard hold(mutex_);
      ending_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  WholeFileHash(const WholeFileHash&) = delete;
  WholeFileHash& operator=(const WholeFileHash&) = delete;

  // The buffer to fill with the next chunk, emptied.
  std::vector<std::uint8_t>& next_buffer() {
    std::unique_lock hold(mutex_);
    changed_.wait(hold, [this] { return !handed_[filling_]; });
    buffers_[filling_].clear();
    return buffers_[filling_];
  }

  // The buffer from next_buffer holds the next chunk of the file.
  void hand_over() {
    if (!thread_.joinable()) {
      digest_.update(std::span<const std::uint8_t>(buffers_[filling_]));
      return;
    }
    {
      std::lock_guard hold(mutex_);
      handed_[filling_] = true;
    }
    changed_.notify_all();
    filling_ ^= 1;
  }

  // The hex digest of everything handed over.
  std::string finish() {
    {
      std::unique_lock hold(mutex_);
      changed_.wait(hold, [this] { return !handed_[0] && !handed_[1]; });
    }
    return to_hex(digest_.finish());
  }

 private:
  void run() {
    std::size_t hashing = 0;
    std::unique_lock hold(mutex_);
    for (;;) {
      changed_.wait(hold, [&] { return handed_[hashing] || ending_; });
      if (!handed_[hashing]) return;
      hold.unlock();
      digest_.update(std::span<const std::uint8_t>(buffers_[hashing]));
      hold.lock();
      handed_[hashing] = false;
      changed_.notify_all();
      hashing ^= 1;
    }
  }

  std::array<std::vector<std::uint8_t>, 2> buffers_;
  std::array<bool, 2> handed_{false, false};  // guarded by mutex_
  std::size_t filling_ = 0;                   // the caller's
  bool ending_ = false;                       // guarded by mutex_
  vn_sys::Sha256 digest_;                     // the hasher's while it runs
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
};

// The installed files a file's chunks are read from, each opened once for
// the whole file and shared for read, write and delete as hash_file opens
// them: the game may run from them meanwhile.
class Sources {
 public:
  // Reads the chunk into `buffer`; true when the source still holds its
  // bytes at its offset.
  bool read(const ChunkSource& source, const ChunkEntry& chunk, std::vector<std::uint8_t>& buffer) {
    vn_sys::File* file = open(source.file);
    if (file == nullptr || !file->seek(source.offset)) return false;
    buffer.resize(chunk.bytes);
    std::size_t have = 0;
    while (have < buffer.size()) {
      const auto got = file->read(buffer.data() + have, buffer.size() - have);
      if (!got || *got == 0) return false;
      have += *got;
    }
    vn_sys::Sha256 digest;
    digest.update(std::span<const std::uint8_t>(buffer));
    return to_hex(digest.finish()) == chunk.sha256;
  }

 private:
  vn_sys::File* open(const fs::path& path) {
    auto [at, added] = files_.try_emplace(path);
    if (added) {
      auto opened = vn_sys::File::open(path, vn_sys::Access::Read, vn_sys::Disposition::OpenExisting,
                                       vn_sys::ShareAll);
      if (opened) at->second = std::move(*opened);
    }
    return at->second ? &*at->second : nullptr;
  }

  std::map<fs::path, std::optional<vn_sys::File>> files_;
};

}  // namespace

std::expected<AssembleOutcome, Error> assemble_file(Unpacker& unpacker, const AssembleItem& item,
                                                    const ObjectOf& object_of, const fs::path& target) {
  if (auto made = make_parent(target); !made) return std::unexpected(made.error());
  auto opened = vn_sys::File::open(target, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                   vn_sys::ShareRead);
  if (!opened) return std::unexpected(could_not_write(target, opened.error()));
  vn_sys::File file = std::move(*opened);

  Sources sources;
  WholeFileHash whole;
  std::uint64_t written = 0;
  std::optional<vn_sys::SysError> write_error;
  const auto write = [&](std::span<const std::uint8_t> piece) {
    written += piece.size();
    if (auto done = file.write_all(piece.data(), piece.size()); !done) {
      write_error = done.error();
      return false;
    }
    return true;
  };

  ChunksToFetch missing;
  std::set<std::string> missing_named;
  std::size_t changed = 0;
  fs::path changed_in;  // the first installed file found changed
  for (const PlannedChunk& planned : item.chunks) {
    std::vector<std::uint8_t>& buffer = whole.next_buffer();
    if (planned.local) {
      if (sources.read(*planned.local, planned.chunk, buffer)) {
        if (!missing.chunks.empty()) continue;
        if (!write(buffer)) break;
        whole.hand_over();
        continue;
      }
      if (changed++ == 0) changed_in = planned.local->file;
      buffer.clear();
    }
    FileEntry chunk = chunk_object_entry(item.entry, planned.chunk);
    const fs::path object = object_of(chunk);
    const auto there = vn_sys::file_info(object);
    if (!there || there->kind != vn_sys::EntryKind::File) {
      // Only a local chunk gets here without its object: the plan fetched
      // all others. The file cannot be finished; the rest is only looked at.
      if (missing_named.insert(chunk.sha256).second) missing.chunks.push_back(std::move(chunk));
      continue;
    }
    if (!missing.chunks.empty()) continue;
    const auto unpacked = unpacker.unpack_object(chunk, object, [&](std::span<const std::uint8_t> piece) {
      buffer.insert(buffer.end(), piece.begin(), piece.end());
      return write(piece);
    });
    if (!unpacked) return ChunkObjectNotWhole{chunk, object, unpacked.error()};
    if (write_error) break;
    whole.hand_over();
  }
  if (changed > 0) {
    log::warn(shown(changed_in) + " changed on disk: " + std::to_string(changed) + " chunks of " + item.entry.path +
              (missing.chunks.empty() ? " are unpacked from their objects" : " must be fetched"));
  }
  if (write_error) return std::unexpected(could_not_write(target, *write_error));
  if (!missing.chunks.empty()) return missing;
  if (written != item.entry.bytes || whole.finish() != item.entry.sha256) return NotTheFile{};
  if (auto flushed = file.flush_to_disk(); !flushed) return std::unexpected(could_not_write(target, flushed.error()));
  file.close();
  return Assembled{};
}

}  // namespace vn_update
