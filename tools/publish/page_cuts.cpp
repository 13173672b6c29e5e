#include "page_cuts.h"

#include <limits>
#include <string>

#include "sys/sha256.h"

namespace publish {
namespace {

using vn_update::FileEntry;

// The last 8 bytes of the path's SHA-256 as a big-endian number: the same
// on every machine and for any tool that cuts by the README's rule, so
// that builds published from anywhere share their unchanged pages.
std::uint64_t path_hash(const std::string& path) {
  const vn_sys::Sha256Digest digest = vn_sys::Sha256::of(path);
  std::uint64_t value = 0;
  for (std::size_t i = digest.size() - 8; i < digest.size(); ++i) value = (value << 8) | digest[i];
  return value;
}

bool low_bits_zero(std::uint64_t value, unsigned bits) {
  return bits == 0 || (bits < 64 ? (value & ((std::uint64_t{1} << bits) - 1)) == 0 : value == 0);
}

// The most an entry can take in a page's text beside its path, measured on
// the writer itself with the longest numbers: with a chunk list and without.
struct EntrySizes {
  std::uint64_t first = 0;    // a page holding one entry (with a chunk list), its path empty
  std::uint64_t plain = 0;    // each entry more, without a chunk list
  std::uint64_t chunked = 0;  // with one
};

EntrySizes measure_entries() {
  constexpr std::uint64_t most = std::numeric_limits<std::uint64_t>::max();
  FileEntry plain{.path = "", .bytes = most, .sha256 = std::string(64, 'f'), .packed = most};
  FileEntry chunked = plain;
  chunked.chunks = vn_update::ChunkListRef{std::string(64, 'f'), most, most};
  const FileEntry one[] = {chunked};
  const FileEntry plains[] = {plain, plain};
  const FileEntry chunkeds[] = {chunked, chunked};
  const std::uint64_t first = vn_update::write_page(one).size();
  const std::uint64_t chunked_two = vn_update::write_page(chunkeds).size();
  const std::uint64_t plain_two = vn_update::write_page(plains).size();
  const std::uint64_t plain_one = vn_update::write_page(std::span(plains, 1)).size();
  return EntrySizes{first, plain_two - plain_one, chunked_two - first};
}

}  // namespace

bool needs_pages(const vn_update::Manifest& manifest, const PageRule& rule) {
  if (manifest.format < 2) return false;
  if (manifest.files.size() > vn_update::k_max_files) return true;
  return vn_update::write_manifest(manifest).size() > rule.above_bytes;
}

std::vector<std::size_t> cut_pages(std::span<const FileEntry> files, const PageRule& rule) {
  static const EntrySizes sizes = measure_entries();
  std::vector<std::size_t> counts;
  std::size_t count = 0;
  std::uint64_t bytes = 0;  // the most the page's text can be so far
  for (const FileEntry& file : files) {
    const std::uint64_t entry = file.path.size() + (file.chunks ? sizes.chunked : sizes.plain);
    if (count > 0 && bytes + entry > rule.most_bytes) {
      counts.push_back(count);
      count = 0;
    }
    bytes = count == 0 ? sizes.first + file.path.size() : bytes + entry;
    ++count;
    if (count < rule.least_files) continue;
    if (low_bits_zero(path_hash(file.path), count <= rule.normal_files ? rule.early_bits : rule.late_bits)) {
      counts.push_back(count);
      count = 0;
    }
  }
  if (count > 0) counts.push_back(count);
  return counts;
}

}  // namespace publish
