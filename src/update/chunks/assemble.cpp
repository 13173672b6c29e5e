#include "update/chunks/assemble.h"

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>

#include "sys/file.h"
#include "sys/sha256.h"
#include "update/hash.h"
#include "update/log.h"
#include "update/stage_paths.h"
#include "update/unpack_file.h"

namespace vn_update {
namespace {

using stage_paths::shown;

// The installed files a file's chunks are read from, each opened once for
// the whole file and shared for read, write and delete as hash_file opens
// them: the game may run from them meanwhile.
class Sources {
 public:
  // The chunk's bytes when the source still holds them at its offset.
  std::optional<std::span<const std::uint8_t>> read(const ChunkSource& source, const ChunkEntry& chunk) {
    vn_sys::File* file = open(source.file);
    if (file == nullptr || !file->seek(source.offset)) return std::nullopt;
    buffer_.resize(chunk.bytes);
    std::size_t have = 0;
    while (have < buffer_.size()) {
      const auto got = file->read(buffer_.data() + have, buffer_.size() - have);
      if (!got || *got == 0) return std::nullopt;
      have += *got;
    }
    vn_sys::Sha256 digest;
    digest.update(std::span<const std::uint8_t>(buffer_));
    if (to_hex(digest.finish()) != chunk.sha256) return std::nullopt;
    return std::span<const std::uint8_t>(buffer_);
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
  std::vector<std::uint8_t> buffer_;
};

}  // namespace

std::expected<AssembleOutcome, Error> assemble_file(Unpacker& unpacker, const AssembleItem& item,
                                                    const ChunkObjectOf& object_of, const fs::path& target) {
  if (auto made = make_parent(target); !made) return std::unexpected(made.error());
  auto opened = vn_sys::File::open(target, vn_sys::Access::Write, vn_sys::Disposition::CreateAlways,
                                   vn_sys::ShareRead);
  if (!opened) return std::unexpected(could_not_write(target, opened.error()));
  vn_sys::File file = std::move(*opened);

  Sources sources;
  vn_sys::Sha256 whole;
  std::uint64_t written = 0;
  std::optional<vn_sys::SysError> write_error;
  const auto put = [&](std::span<const std::uint8_t> piece) {
    whole.update(piece);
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
    if (planned.local) {
      if (const auto bytes = sources.read(*planned.local, planned.chunk)) {
        if (missing.chunks.empty() && !put(*bytes)) break;
        continue;
      }
      if (changed++ == 0) changed_in = planned.local->file;
    }
    const fs::path object = object_of(planned.chunk.sha256);
    const auto there = vn_sys::file_info(object);
    if (!there || there->kind != vn_sys::EntryKind::File) {
      // Only a local chunk gets here without its object: the plan fetched
      // all others. The file cannot be finished; the rest is only looked at.
      if (missing_named.insert(planned.chunk.sha256).second) {
        missing.chunks.push_back(chunk_object_entry(item.entry, planned.chunk));
      }
      continue;
    }
    if (!missing.chunks.empty()) continue;
    const FileEntry chunk = chunk_object_entry(item.entry, planned.chunk);
    if (auto unpacked = unpacker.unpack_object(chunk, object, put); !unpacked) {
      return ChunkObjectNotWhole{chunk, object, unpacked.error()};
    }
    if (write_error) break;
  }
  if (changed > 0) {
    log::warn(shown(changed_in) + " changed on disk: " + std::to_string(changed) + " chunks of " + item.entry.path +
              (missing.chunks.empty() ? " are unpacked from their objects" : " must be fetched"));
  }
  if (write_error) return std::unexpected(could_not_write(target, *write_error));
  if (!missing.chunks.empty()) return missing;
  if (written != item.entry.bytes || to_hex(whole.finish()) != item.entry.sha256) return NotTheFile{};
  if (auto flushed = file.flush_to_disk(); !flushed) return std::unexpected(could_not_write(target, flushed.error()));
  file.close();
  return Assembled{};
}

}  // namespace vn_update
