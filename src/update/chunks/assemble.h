// Writing a changed file from its chunks: each chunk read from an installed
// file where the plan found its bytes, or unpacked from its object, and the
// whole proved against the file's entry.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "update/error.h"
#include "update/stage.h"
#include "update/unpack.h"

namespace vn_update {

namespace fs = std::filesystem;

// The file is written whole, handed to the disk and closed.
struct Assembled {};

// A chunk's object did not unpack to the chunk; it is to be fetched again.
struct ChunkObjectNotWhole {
  FileEntry chunk;  // chunk_object_entry of the file and the chunk
  fs::path object;
  UnpackFault reason;
};

// Installed bytes changed since planning and these chunks have no object
// yet: they are to be fetched.
struct ChunksToFetch {
  std::vector<FileEntry> chunks;  // chunk_object_entry of each, once
};

// Every chunk was right but together they are not the file.
struct NotTheFile {};

using AssembleOutcome = std::variant<Assembled, ChunkObjectNotWhole, ChunksToFetch, NotTheFile>;

// Writes `target` (created or truncated) from the item's chunks in order.
// A local chunk is read at its offset and used only when its SHA-256 and
// size are the chunk's; otherwise its object is taken when there, and
// when not, the run goes on only to find every such chunk of the file
// (ChunksToFetch). The chunks' bytes are hashed as they are written, so
// the file is proved without reading it again. Memory: one chunk at most
// (1 MiB), whatever the file's size. What is written of a file that did
// not end Assembled is the caller's to remove.
[[nodiscard]] std::expected<AssembleOutcome, Error> assemble_file(Unpacker& unpacker, const AssembleItem& item,
                                                                  const ObjectOf& object_of,
                                                                  const fs::path& target);

}  // namespace vn_update
