// The objects of a file published with chunks: its chunk list and each
// chunk, named as entries so that the fetching and unpacking made for
// files serve them unchanged, and the one way a chunk list's object is read.
#pragma once

#include <expected>
#include <filesystem>
#include <variant>
#include <vector>

#include "update/chunks/chunk_list.h"
#include "update/manifest.h"
#include "update/unpack.h"

namespace vn_update {

// The entry naming the file's chunk-list object (`file.chunks` is set):
// the file's path (for messages), the list's size, SHA-256 and packed size.
[[nodiscard]] FileEntry chunk_list_entry(const FileEntry& file);

// The entry naming a chunk's object: the file's path (for messages), the
// chunk's size, SHA-256 and packed size.
[[nodiscard]] FileEntry chunk_object_entry(const FileEntry& file, const ChunkEntry& chunk);

// Why a chunk list's object gave no chunks: it did not unpack to the list's
// text, or the text is no list of the file's chunks.
using ChunkListFault = std::variant<UnpackFault, ChunkListError>;

// "{name} {the object's fault}" or "{name}: {the list's fault}"
[[nodiscard]] std::string fault_text(const std::string& name, const ChunkListFault& fault);

// The chunks of `file` from its chunk list's object at `object`, proved as
// every object is proved and read by the list's rules.
[[nodiscard]] std::expected<std::vector<ChunkEntry>, ChunkListFault> read_chunk_list(Unpacker& unpacker,
                                                                                   const FileEntry& file,
                                                                                   const std::filesystem::path& object);

}  // namespace vn_update
