// A big file published as chunks as well (manifest format 2): each chunk
// the chunker cuts is an object of its own, packed like every object, and
// the chunk list (the chunks in order) is one more. An update then fetches
// only the chunks that no installed version has; the file's whole object
// stays the way for first installs and repairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "publish.h"
#include "update/error.h"
#include "update/chunks/chunk_list.h"
#include "update/hash.h"
#include "update/manifest.h"

namespace publish {

// Files of at least this size are chunked in format 2. Measured with the
// format's chunker and zlib level 9 on three kinds of data (words and random
// runs, packing to a third; random bytes; per 64 KiB, 24 KiB random and 40
// KiB zeros), 16 bytes overwritten or 100 inserted at a random place, the
// median of 25 edits: what an update fetches (the new chunk list and the new
// chunks, two requests) as a share of the whole object (one request):
//
//   file     words   random     random and zeros
//   128 KiB  79 %    29-58 %    100 % (one chunk)
//   256 KiB  32 %    26-44 %    100 % (one chunk)
//   512 KiB  16 %    14-19 %    27 %
//   1 MiB     8 %     7-8 %     12-22 %
//   4 MiB     2 %     2 %        5 %
//
// Every chunked file costs the site its bytes twice (its chunk objects take
// 0.1 to 2 % more than its whole object), the publish a second packing and
// the manifest a "chunks" member of 158 bytes. Below 1 MiB the saving is at
// most a few hundred KB per file, none for data whose zeros leave no cut,
// and each update pays a second round trip for it; from 1 MiB on it is
// four fifths and more whatever the data. The manifest's 1 MiB also sets a floor:
// the 4 GiB of a build hold at most 4096 files of 1 MiB, whose members take
// 632 KiB, where 512 KiB files could take 1.3 MB.
inline constexpr std::uint64_t k_chunked_file_bytes = 1024 * 1024;

// What became of a file's chunks.
struct ChunksMade {
  vn_update::ChunkListRef list;                // for the file's manifest entry
  std::vector<vn_update::ChunkEntry> entries;  // the list's chunks, in file order
  std::vector<NewObject> new_chunks;  // chunk objects packed now, each once, in file order
  std::optional<NewObject> new_list;  // the list's object, when packed now
};

// Cuts the build file at `source` (hashed before as `hash`), reading it once
// in pieces and holding no more than a chunk and a piece of it, and makes
// the object of each chunk and of the list, keeping those that are there
// and whole (as make_object does; in a dry run only measured). `path` is
// the file's path in the build; `temp_tag` keeps this file's temporary
// names apart from those of other files chunked at the same time. A file
// that no longer has the content it was hashed with is an error.
[[nodiscard]] std::expected<ChunksMade, vn_update::Error> make_chunk_objects(const Request& request,
                                                                             const fs::path& source,
                                                                             const std::string& path,
                                                                             const vn_update::FileHash& hash,
                                                                             const std::string& temp_tag);

}  // namespace publish
