/*
 * Reads, checks and writes the text of a chunk list. The parser cuts the text into lines and the
 * lines into fields, while the validator starts from entries already in memory; both put each
 * chunk through check_entry, so they refuse it with equal errors. Work stops at the first broken
 * rule, which comes back as a ChunkListError that can word itself. The writer checks nothing and
 * writes what it is given.
 */
#include "update/chunks/chunk_list.h"

#include <algorithm>

#include "update/manifest.h"

namespace vn_update {
namespace {

using Kind = ChunkListError::Kind;

// The space is part of the word, so with two spaces the number would start with one, which decimal
// refuses.
constexpr std::string_view k_header_word = "varnel-chunks ";
constexpr std::uint64_t k_format = 1;
// 10^19 - 1 is the largest run of nines below 2^64: longer numbers are
// refused before they could overflow.
constexpr std::size_t k_max_digits = 19;

std::unexpected<ChunkListError> refuse(Kind kind, std::uint64_t line = 0, std::uint64_t count = 0,
                                       std::uint64_t expected = 0, std::string field = {}) {
  return std::unexpected(ChunkListError{kind, line, count, expected, std::move(field)});
}

bool is_sha256(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

// A decimal without sign or leading zeros ("0" alone is zero).
std::optional<std::uint64_t> decimal(std::string_view text) {
  // This also refuses 20-digit numbers that would fit, such as 18446744073709551615.
  if (text.empty() || text.size() > k_max_digits) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// The rules of one chunk on its own, on line `line`.
std::optional<ChunkListError> check_entry(const ChunkEntry& entry, std::uint64_t line) {
  // read_entry has tested the digest already; this test serves validate_chunk_list, whose entries
  // come from elsewhere.
  if (!is_sha256(entry.sha256)) return ChunkListError{Kind::BadSha256, line};
  if (entry.bytes == 0 || entry.bytes > k_max_chunk_bytes) {
    return ChunkListError{Kind::BadBytes, line, entry.bytes};
  }
  // Comes after the size test, so max_packed is asked only about 1 byte to 1 MiB.
  if (entry.packed == 0 || entry.packed > max_packed(entry.bytes)) {
    return ChunkListError{Kind::BadPacked, line, entry.packed};
  }
  return std::nullopt;
}

// The next line of `rest` without its \n, and whether it had one; `rest`
// moves past it.
struct Line {
  std::string_view text;
  bool ended = false;
};
Line next_line(std::string_view& rest) {
  const std::size_t newline = rest.find('\n');
  if (newline == std::string_view::npos) {
    // Emptying `rest` ends the parser's loop; `ended` tells it that the newline was missing.
    const Line line{rest, false};
    rest = {};
    return line;
  }
  const Line line{rest.substr(0, newline), true};
  rest.remove_prefix(newline + 1);
  return line;
}

// "{sha256} {bytes} {packed}" on line `number`.
std::expected<ChunkEntry, ChunkListError> read_entry(std::string_view text, std::uint64_t number) {
  const std::size_t first = text.find(' ');
  // Without a first space `second` becomes npos too, so the test below covers both. A third space,
  // even at the end of the line, is refused as well.
  const std::size_t second = first == std::string_view::npos ? first : text.find(' ', first + 1);
  if (second == std::string_view::npos || text.find(' ', second + 1) != std::string_view::npos) {
    return refuse(Kind::BadLine, number);
  }
  ChunkEntry entry;
  entry.sha256 = std::string(text.substr(0, first));
  if (!is_sha256(entry.sha256)) return refuse(Kind::BadSha256, number);
  // For a 64-digit hash and "1 1" the spaces are at 64 and 66, which leaves 66 - 64 - 1 = 1
  // character.
  const auto bytes = decimal(text.substr(first + 1, second - first - 1));
  if (!bytes) return refuse(Kind::BadNumber, number, 0, 0, "bytes");
  // Takes everything up to the line's end, so a \r before the \n is refused as part of this
  // number.
  const auto packed = decimal(text.substr(second + 1));
  if (!packed) return refuse(Kind::BadNumber, number, 0, 0, "packed");
  entry.bytes = *bytes;
  entry.packed = *packed;
  // The ranges wait until both numbers are read: "0 x" is refused for its packed field, not for
  // the zero.
  if (auto refused = check_entry(entry, number)) return std::unexpected(std::move(*refused));
  return entry;
}

}  // namespace

std::string ChunkListError::text() const {
  const std::string at = "line " + std::to_string(line);
  switch (kind) {
    case Kind::TooLarge:
      return "the chunk list is " + std::to_string(count) + " bytes, over " +
             std::to_string(k_max_chunk_list_bytes);
    case Kind::FileTooLarge: return "the file is " + std::to_string(count) + " bytes, over 256 MiB";
    case Kind::NoHeader: return "line 1 is not \"varnel-chunks 1\"";
    case Kind::NewerFormat:
      return "chunk list format " + std::to_string(count) + ": a newer launcher reads it";
    case Kind::NoNewline: return at + " does not end with a newline";
    case Kind::TooManyChunks: return at + ": more than 65536 chunks";
    case Kind::BadLine: return at + " is not \"{sha256} {bytes} {packed}\"";
    case Kind::BadSha256: return at + ": the sha256 is not 64 lower-case hex";
    case Kind::BadNumber:
      return at + ": the " + field +
             " is not a decimal number (no sign, no leading zeros, at most 19 digits)";
    case Kind::BadBytes:
      return at + ": a chunk of " + std::to_string(count) + " bytes, not 1 to 1 MiB";
    case Kind::BadPacked:
      return at + ": a packed size of " + std::to_string(count) + " bytes does not fit the chunk";
    case Kind::NoChunks: return "no chunks";
    case Kind::WrongSize:
      return "the chunks are " + std::to_string(count) + " bytes, the file " +
             std::to_string(expected);
  }
  // Each kind returns above; this answers for a value outside the enum.
  return "not a chunk list";
}

std::expected<std::vector<ChunkEntry>, ChunkListError> parse_chunk_list(std::string_view text,
                                                                        std::uint64_t file_bytes) {
  // Both limits are tested before any parsing, which bounds the work and memory that a text can
  // cost.
  if (text.size() > k_max_chunk_list_bytes) return refuse(Kind::TooLarge, 0, text.size());
  if (file_bytes > k_max_file_bytes) return refuse(Kind::FileTooLarge, 0, file_bytes);

  std::string_view rest = text;
  const Line header = next_line(rest);
  if (!header.text.starts_with(k_header_word)) return refuse(Kind::NoHeader, 1);
  const auto format = decimal(header.text.substr(k_header_word.size()));
  if (!format) return refuse(Kind::NoHeader, 1);
  // Tested before the header's newline, so "varnel-chunks 2" without one is still reported as
  // another format.
  if (*format != k_format) return refuse(Kind::NewerFormat, 1, *format);
  if (!header.ended) return refuse(Kind::NoNewline, 1);

  std::vector<ChunkEntry> chunks;
  std::uint64_t total = 0;  // at most 65536 chunks of 1 MiB: no overflow
  for (std::uint64_t number = 2; !rest.empty(); ++number) {
    if (chunks.size() == k_max_chunks) return refuse(Kind::TooManyChunks, number);
    const Line line = next_line(rest);
    auto entry = read_entry(line.text, number);
    if (!entry) return std::unexpected(std::move(entry.error()));
    // A last line that is cut short is first refused for its broken field; this catches one that
    // lacks nothing but its \n.
    if (!line.ended) return refuse(Kind::NoNewline, number);
    total += entry->bytes;
    chunks.push_back(std::move(*entry));
  }
  // Must come before the sum: a bare header would otherwise pass for a file of 0 bytes.
  if (chunks.empty()) return refuse(Kind::NoChunks);
  if (total != file_bytes) return refuse(Kind::WrongSize, 0, total, file_bytes);
  return chunks;
}

std::optional<ChunkListError> validate_chunk_list(std::span<const ChunkEntry> chunks,
                                                  std::uint64_t file_bytes) {
  if (file_bytes > k_max_file_bytes) return ChunkListError{Kind::FileTooLarge, 0, file_bytes};
  std::uint64_t total = 0;
  std::uint64_t number = 2;
  for (const ChunkEntry& entry : chunks) {
    if (number - 2 == k_max_chunks) return ChunkListError{Kind::TooManyChunks, number};
    if (auto refused = check_entry(entry, number)) return refused;
    total += entry.bytes;
    ++number;
  }
  if (chunks.empty()) return ChunkListError{Kind::NoChunks};
  if (total != file_bytes) return ChunkListError{Kind::WrongSize, 0, total, file_bytes};
  return std::nullopt;
}

std::string write_chunk_list(std::span<const ChunkEntry> chunks) {
  std::string text;
  // 16 is the header with its \n. A line takes at most 64 + 1 + 7 + 1 + 7 + 1 = 81 bytes, as 1 MiB
  // and its largest packed size have seven digits each.
  text.reserve(16 + chunks.size() * 81);
  text += k_header_word;
  text += std::to_string(k_format);
  text += '\n';
  for (const ChunkEntry& entry : chunks) {
    text += entry.sha256;
    text += ' ';
    text += std::to_string(entry.bytes);
    text += ' ';
    text += std::to_string(entry.packed);
    text += '\n';
  }
  return text;
}

}  // namespace vn_update
