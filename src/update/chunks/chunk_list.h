// The chunk list of a big file: the content of an object (packed and named
// by SHA-256 like every object) that lists the file's chunks in order, each
// chunk an object of its own. The text is meant to be written a line at a
// time by a maker's tool while it cuts the file:
//
//   varnel-chunks 1\n
//   {sha256} {bytes} {packed}\n     one line per chunk, in file order
//
// sha256: 64 lower-case hex digits, of the chunk's bytes; bytes: the
// chunk's length; packed: the size of its object. Numbers are decimal
// without sign or leading zeros, fields are split by one space, every line
// ends with \n and nothing else is allowed: one list has one text, so
// equal lists are equal objects.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vn_update {

struct ChunkEntry {
  std::string sha256;        // 64 lower-case hex digits
  std::uint64_t bytes = 0;   // 1 to 1 MiB
  std::uint64_t packed = 0;  // 1 to what zlib can make of `bytes`
  bool operator==(const ChunkEntry&) const = default;
};

// The largest chunk a list takes: larger than the chunker ever cuts, so a
// maker's tool may choose other sizes, but bounded, so that a launcher
// holds any one chunk without trouble.
inline constexpr std::uint64_t k_max_chunk_bytes = 1024 * 1024;
// 4 KiB chunks on average for a file of the manifest's largest size.
inline constexpr std::size_t k_max_chunks = 65536;
// The longest text of at most k_max_chunks lines (81 bytes each at most):
// a bound for the unpacked size of a chunk-list object.
inline constexpr std::uint64_t k_max_chunk_list_bytes = 16 + k_max_chunks * 81;

// Why a chunk list is refused: one fixed text per case, filled from what
// the case carries (`line`, counted from 1; `count`; `expected`; `field`).
struct ChunkListError {
  enum class Kind {
    TooLarge,       // count: the text's bytes. "the chunk list is {count} bytes, over {max}"
    FileTooLarge,   // count: the file's bytes. "the file is {count} bytes, over 256 MiB"
    NoHeader,       // "line 1 is not \"varnel-chunks 1\""
    NewerFormat,    // count: the format. "chunk list format {count}: a newer launcher reads it"
    NoNewline,      // line. "line {line} does not end with a newline"
    TooManyChunks,  // line. "line {line}: more than 65536 chunks"
    BadLine,        // line. "line {line} is not \"{sha256} {bytes} {packed}\""
    BadSha256,      // line. "line {line}: the sha256 is not 64 lower-case hex"
    BadNumber,      // line, field: "bytes" or "packed". "line {line}: the {field} is not
                    //   a decimal number without sign or leading zeros"
    BadBytes,       // line, count: the bytes. "line {line}: a chunk of {count} bytes, not 1 to 1 MiB"
    BadPacked,      // line, count: the packed size. "line {line}: a packed size of {count}
                    //   bytes does not fit the chunk"
    NoChunks,       // "no chunks"
    WrongSize,      // count: the chunks' bytes, expected: the file's.
                    //   "the chunks are {count} bytes, the file {expected}"
  };

  Kind kind = Kind::NoHeader;
  std::uint64_t line = 0;
  std::uint64_t count = 0;
  std::uint64_t expected = 0;
  std::string field;

  [[nodiscard]] std::string text() const;
  bool operator==(const ChunkListError&) const = default;
};

// The chunks of a file of `file_bytes` bytes when `text` obeys every rule,
// else the first rule it breaks (in text order; the sum last).
[[nodiscard]] std::expected<std::vector<ChunkEntry>, ChunkListError> parse_chunk_list(
    std::string_view text, std::uint64_t file_bytes);

// Nothing, or the first rule the chunks break as the list of a file of
// `file_bytes` bytes (line numbers as in the text the writer makes).
[[nodiscard]] std::optional<ChunkListError> validate_chunk_list(std::span<const ChunkEntry> chunks,
                                                                std::uint64_t file_bytes);

// The text of the list; for chunks that validate, exactly the text that
// parse_chunk_list reads back as them.
[[nodiscard]] std::string write_chunk_list(std::span<const ChunkEntry> chunks);

}  // namespace vn_update
