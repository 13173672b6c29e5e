/*
 * Turns a chunked file's manifest entry into entries for its chunk list and chunks, and reads the
 * list in two steps, unpacking and then parsing, where the first failure ends the read and is
 * handed back as the fault.
 */
#include "update/chunks/chunk_objects.h"

namespace vn_update {

FileEntry chunk_list_entry(const FileEntry& file) {
  return FileEntry{.path = file.path, .bytes = file.chunks->bytes, .sha256 = file.chunks->sha256,
                   .packed = file.chunks->packed};
}

FileEntry chunk_object_entry(const FileEntry& file, const ChunkEntry& chunk) {
  return FileEntry{.path = file.path, .bytes = chunk.bytes, .sha256 = chunk.sha256, .packed = chunk.packed};
}

std::string fault_text(const std::string& name, const ChunkListFault& fault) {
  if (const auto* unpack = std::get_if<UnpackFault>(&fault)) return name + " " + unpack->text();
  return name + ": " + std::get<ChunkListError>(fault).text();
}

std::expected<std::vector<ChunkEntry>, ChunkListFault> read_chunk_list(Unpacker& unpacker, const FileEntry& file,
                                                                     const std::filesystem::path& object) {
  auto text = unpack_object(unpacker, chunk_list_entry(file), object);
  if (!text) return std::unexpected(text.error());
  // The parser gets the size of the whole file, while the unpacking above went by the list's own
  // size from `file.chunks`, which must be set.
  auto chunks = parse_chunk_list(*text, file.bytes);
  if (!chunks) return std::unexpected(chunks.error());
  return std::move(*chunks);
}

}  // namespace vn_update
