#include "chunk_objects.h"

#include <map>
#include <optional>
#include <set>
#include <span>
#include <string_view>
#include <utility>

#include "make_object.h"
#include "pack.h"
#include "sys/file.h"
#include "sys/sha256.h"
#include "update/chunks/chunk_list.h"
#include "update/chunks/chunker.h"

namespace publish {
namespace {

using vn_update::Error;

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Makes the objects of the chunks as the chunker cuts them. The chunker
// keeps no bytes, so the bytes of the chunk being cut are kept here until
// its cut comes: never more than the largest chunk and one piece.
class ChunkMaker {
 public:
  ChunkMaker(const Request& request, const std::string& path, const std::string& temp_tag)
      : request_(request), path_(path), temp_tag_(temp_tag) {}

  void feed(std::span<const std::uint8_t> piece) {
    whole_.update(piece);
    size_ += piece.size();
    if (failed_) return;
    pending_.insert(pending_.end(), piece.begin(), piece.end());
    chunker_.feed(piece, cuts_);
    take_cuts();
  }

  [[nodiscard]] std::expected<ChunksMade, Error> finish(const fs::path& source, const vn_update::FileHash& hash) {
    if (!failed_) {
      chunker_.finish(cuts_);
      take_cuts();
    }
    if (failed_) return std::unexpected(std::move(*failed_));
    if (size_ != hash.size || vn_update::to_hex(whole_.finish()) != hash.sha256) {
      return std::unexpected(changed_while_published(source));
    }
    // The chunker's rules keep every list within the format's; a list that
    // broke one would be refused by every launcher.
    if (const auto refused = vn_update::validate_chunk_list(entries_, hash.size)) {
      return std::unexpected(Error("the chunk list of " + path_ + ": " + refused->text()));
    }
    const std::string text = vn_update::write_chunk_list(entries_);
    const std::string sha256 = vn_update::to_hex(vn_sys::Sha256::of(text));
    auto made = make_object(request_, sha256, text.size(), temp_tag_,
                            [&](const fs::path& temp) { return pack_bytes(bytes_of(text), temp); });
    if (!made) return std::unexpected(std::move(made.error()));
    result_.list = vn_update::ChunkListRef{sha256, text.size(), made->packed};
    result_.entries = std::move(entries_);
    if (made->new_object) result_.new_list = NewObject{sha256, made->packed, path_, made->remade};
    return std::move(result_);
  }

 private:
  void take_cuts() {
    std::size_t used = 0;
    for (const vn_update::Chunk& chunk : cuts_) {
      const std::span<const std::uint8_t> bytes(pending_.data() + (chunk.offset - pending_start_), chunk.bytes);
      if (auto made = make_chunk(chunk, bytes); !made) {
        failed_ = std::move(made.error());
        break;
      }
      used += chunk.bytes;
    }
    cuts_.clear();
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(used));
    pending_start_ += used;
  }

  std::expected<void, Error> make_chunk(const vn_update::Chunk& chunk, std::span<const std::uint8_t> bytes) {
    std::string sha256 = vn_update::to_hex(chunk.sha256);
    // A chunk that comes again (runs of zeros cut alike) is packed once.
    if (const auto known = packed_.find(sha256); known != packed_.end()) {
      entries_.push_back(vn_update::ChunkEntry{std::move(sha256), chunk.bytes, known->second});
      return {};
    }
    auto made = make_object(request_, sha256, chunk.bytes, temp_tag_,
                            [&](const fs::path& temp) { return pack_bytes(bytes, temp); });
    if (!made) return std::unexpected(std::move(made.error()));
    if (made->new_object) result_.new_chunks.push_back(NewObject{sha256, made->packed, path_, made->remade});
    packed_.emplace(sha256, made->packed);
    entries_.push_back(vn_update::ChunkEntry{std::move(sha256), chunk.bytes, made->packed});
    return {};
  }

  const Request& request_;
  const std::string& path_;
  const std::string& temp_tag_;
  vn_update::Chunker chunker_;
  std::vector<vn_update::Chunk> cuts_;
  std::vector<std::uint8_t> pending_;  // the file's bytes from pending_start_ on
  std::uint64_t pending_start_ = 0;
  vn_sys::Sha256 whole_;
  std::uint64_t size_ = 0;
  std::map<std::string, std::uint64_t> packed_;  // the packed size of each chunk met
  std::vector<vn_update::ChunkEntry> entries_;
  ChunksMade result_;
  std::optional<Error> failed_;
};

}  // namespace

std::expected<ChunksMade, Error> make_chunk_objects(const Request& request, const fs::path& source,
                                                    const std::string& path, const vn_update::FileHash& hash,
                                                    const std::string& temp_tag) {
  ChunkMaker maker(request, path, temp_tag);
  // After a failure the rest of the file is still read, only hashed: the
  // piecewise read has no way to stop, and failures are rare.
  const auto read = vn_update::read_in_pieces(source, [&](std::span<const std::uint8_t> piece) { maker.feed(piece); });
  if (!read) return std::unexpected(Error("could not read " + vn_sys::path_text(source) + ": " + read.error().text()));
  return maker.finish(source, hash);
}

}  // namespace publish
