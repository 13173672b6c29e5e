#include "update/chunks/chunker.h"

#include <algorithm>
#include <bit>
#include <cstdlib>

#include "sys/file.h"
#include "update/hash.h"

namespace vn_update {
namespace {

// The top `bits` bits of a 64-bit word.
constexpr std::uint64_t top_bits(int bits) { return ~std::uint64_t{0} << (64 - bits); }

}  // namespace

Chunker::Chunker(ChunkParams params) : params_(params) {
  // A bad set would cut files other than the maker did: no chunk would
  // ever be found again, so it is refused loudly rather than run.
  if (!params_.valid()) std::abort();
  const int bits = std::countr_zero(params_.avg);
  const int level = static_cast<int>(params_.level);
  mask_small_ = top_bits(bits + level);
  mask_large_ = top_bits(bits - level);
}

Chunker::Scan Chunker::scan(std::span<const std::uint8_t> piece) {
  const std::uint8_t* const bytes = piece.data();
  const std::size_t size = piece.size();
  const std::uint32_t base = length_;
  // The index in `piece` at which the chunk reaches `length` bytes, or the
  // piece's end when it does not.
  const auto index_of = [&](std::uint32_t length) -> std::size_t {
    return length <= base ? 0 : std::min<std::size_t>(size, length - base);
  };

  std::size_t i = index_of(params_.min);
  std::uint64_t hash = hash_;
  const auto cut_here = [&](std::size_t used) {
    length_ = base + static_cast<std::uint32_t>(used);
    return Scan{used, true};
  };
  for (const std::size_t end = index_of(params_.avg); i < end;) {
    hash = (hash << 1) + k_gear[bytes[i++]];
    if ((hash & mask_small_) == 0) return cut_here(i);
  }
  for (const std::size_t end = index_of(params_.max); i < end;) {
    hash = (hash << 1) + k_gear[bytes[i++]];
    if ((hash & mask_large_) == 0) return cut_here(i);
  }
  // Here i is the piece's end, or the chunk is max bytes long.
  if (base + i == params_.max) return cut_here(i);
  length_ = base + static_cast<std::uint32_t>(i);
  hash_ = hash;
  return Scan{i, false};
}

void Chunker::close_chunk(std::vector<Chunk>& out) {
  out.push_back(Chunk{start_, length_, digest_.finish()});
  start_ += length_;
  length_ = 0;
  hash_ = 0;
}

void Chunker::feed(std::span<const std::uint8_t> piece, std::vector<Chunk>& out) {
  while (!piece.empty()) {
    const Scan scanned = scan(piece);
    digest_.update(piece.first(scanned.used));
    if (scanned.cut) close_chunk(out);
    piece = piece.subspan(scanned.used);
  }
}

void Chunker::finish(std::vector<Chunk>& out) {
  if (length_ > 0) close_chunk(out);
  start_ = 0;
}

std::vector<Chunk> chunk_bytes(std::span<const std::uint8_t> bytes, ChunkParams params) {
  Chunker chunker(params);
  std::vector<Chunk> chunks;
  chunker.feed(bytes, chunks);
  chunker.finish(chunks);
  return chunks;
}

std::expected<std::vector<Chunk>, vn_sys::SysError> chunk_file(const fs::path& path,
                                                               ChunkParams params) {
  Chunker chunker(params);
  std::vector<Chunk> chunks;
  const auto read = read_in_pieces(path, [&](std::span<const std::uint8_t> piece) { chunker.feed(piece, chunks); });
  if (!read) return std::unexpected(read.error());
  chunker.finish(chunks);
  return chunks;
}

}  // namespace vn_update
