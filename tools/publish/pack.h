// Packed objects: a file's content as one zlib stream (RFC 1950), the form
// in which the website serves every file of a build.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "update/error.h"
#include "update/hash.h"

namespace publish {

namespace fs = std::filesystem;

// Objects are made once and downloaded by every player, and inflating is
// as fast at any level: the smallest stream zlib can make is worth the time.
inline constexpr int k_pack_level = 9;

struct Packed {
  vn_update::FileHash source;  // what was read while packing
  std::uint64_t packed = 0;    // the object's size
};

// Packs `source` into a new file `object` (created or truncated, flushed to
// the disk), reading the source once in pieces. The size and SHA-256 of what
// was read come back with the object's size, so that a caller who hashed the
// source before can tell whether it changed meanwhile. On failure `object`
// may be left half written; the caller removes it. An empty `object` writes
// nothing: only the size is found (what a dry run shows).
[[nodiscard]] std::expected<Packed, vn_update::Error> pack_file(const fs::path& source,
                                                                const fs::path& object);

// Packs `bytes` into a new file `object` as pack_file does (created or
// truncated, flushed to the disk) and gives the object's size; an empty
// `object` only measures. On failure `object` may be left half written.
[[nodiscard]] std::expected<std::uint64_t, vn_update::Error> pack_bytes(std::span<const std::uint8_t> bytes,
                                                                        const fs::path& object);

// Whether `object` is a whole zlib stream, ending where the file ends, that
// unpacks to exactly `bytes` bytes with this SHA-256 (read in pieces, never
// more than `bytes` of output). Gives the object's size when it does,
// nothing when it does not, and an error only when it cannot be read.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, vn_update::Error> packed_size_if_whole(
    const fs::path& object, std::uint64_t bytes, const std::string& sha256);

}  // namespace publish
