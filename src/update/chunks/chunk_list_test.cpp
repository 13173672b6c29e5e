/*
 * Pins the text of a chunk list byte for byte, the wording of its refusals and the order in which
 * the rules are tried. Rows hold a text or a set of chunks with the size of the file they claim to
 * make, and the outcome is compared as a message. The last test sends the same bad chunks through
 * the validator and, by way of the writer, through the parser, so a rule changed in one of them
 * alone shows up here.
 */
#include "update/chunks/chunk_list.h"

#include <gtest/gtest.h>

#include "update/manifest.h"

namespace vn_update {
namespace {

// Digests in form only: no chunk's content is hashed here, so any 64 lower-case hex digits will
// do.
const std::string k_sha_a(64, 'a');
const std::string k_sha_b = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string k_header = "varnel-chunks 1\n";

// Checks nothing, so it also builds lines that must be refused, such as one with 0 bytes.
std::string line(const std::string& sha256, std::uint64_t bytes, std::uint64_t packed) {
  return sha256 + " " + std::to_string(bytes) + " " + std::to_string(packed) + "\n";
}

// An empty string can stand for success because text() has words for every kind of error.
std::string result_text(const std::expected<std::vector<ChunkEntry>, ChunkListError>& result) {
  return result ? std::string() : result.error().text();
}

// The second row names the same chunk twice: repeats are allowed and keep their places. The third
// has the largest chunk at its largest packed size.
TEST(ChunkList, WritesTheTextItReads) {
  const std::uint64_t mib = k_max_chunk_bytes;
  const struct {
    std::vector<ChunkEntry> chunks;
    std::string text;
  } cases[] = {
      {{{k_sha_a, 1, 1}}, k_header + line(k_sha_a, 1, 1)},
      {{{k_sha_a, 65536, 30000}, {k_sha_b, 10, 18}, {k_sha_a, 65536, 30000}},
       k_header + line(k_sha_a, 65536, 30000) + line(k_sha_b, 10, 18) + line(k_sha_a, 65536, 30000)},
      {{{k_sha_b, mib, max_packed(mib)}}, k_header + k_sha_b + " 1048576 1180672\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(write_chunk_list(c.chunks), c.text);
    std::uint64_t file_bytes = 0;
    // A list is accepted only for a file of exactly this sum; for the second row that is 65536 +
    // 10 + 65536 = 131082.
    for (const ChunkEntry& chunk : c.chunks) file_bytes += chunk.bytes;
    EXPECT_EQ(validate_chunk_list(c.chunks, file_bytes), std::nullopt) << c.text;
    const auto read = parse_chunk_list(c.text, file_bytes);
    // Has to stop the test here, since the next line reads a value that a refusal does not have.
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, c.chunks);
  }
}

// Limits are tried from both sides: for a chunk of 1 byte a packed size of 1025 reads and 1026
// does not.
TEST(ChunkList, RefusesInTextOrder) {
  // One chunk of one byte, so the file size that fits a row is the number of its copies.
  const std::string a1 = line(k_sha_a, 1, 1);
  const struct {
    std::string text;
    // Compared with the sum only once all lines have been read, so it matters little in rows that
    // break earlier.
    std::uint64_t file_bytes;
    std::string error;  // empty: reads
  } cases[] = {
      {k_header + a1, 1, ""},
      {k_header + a1 + a1, 2, ""},
      {k_header + a1, k_max_file_bytes + 1, "the file is 268435457 bytes, over 256 MiB"},
      {"", 1, "line 1 is not \"varnel-chunks 1\""},
      {"\n" + a1, 1, "line 1 is not \"varnel-chunks 1\""},
      {"varnel-chunks 1\r\n" + a1, 1, "line 1 is not \"varnel-chunks 1\""},
      {"varnel-chunks  1\n" + a1, 1, "line 1 is not \"varnel-chunks 1\""},
      {"varnel-chunks 01\n" + a1, 1, "line 1 is not \"varnel-chunks 1\""},
      {"Varnel-chunks 1\n" + a1, 1, "line 1 is not \"varnel-chunks 1\""},
      {"varnel-chunks 2\n" + a1, 1, "chunk list format 2: a newer launcher reads it"},
      {"varnel-chunks 0\nanything", 1, "chunk list format 0: a newer launcher reads it"},
      {"varnel-chunks 1", 1, "line 1 does not end with a newline"},
      {k_header, 0, "no chunks"},
      {k_header + a1 + "\n", 1, "line 3 is not \"{sha256} {bytes} {packed}\""},
      {k_header + k_sha_a + " 1  1\n", 1, "line 2 is not \"{sha256} {bytes} {packed}\""},
      {k_header + k_sha_a + " 1 1 \n", 1, "line 2 is not \"{sha256} {bytes} {packed}\""},
      {k_header + " " + a1, 1, "line 2 is not \"{sha256} {bytes} {packed}\""},
      {k_header + k_sha_a + " 1\n", 1, "line 2 is not \"{sha256} {bytes} {packed}\""},
      {k_header + k_sha_a + "\t1 1\n", 1, "line 2 is not \"{sha256} {bytes} {packed}\""},
      {k_header + a1 + std::string(63, 'a') + " 1 1\n", 2, "line 3: the sha256 is not 64 lower-case hex"},
      {k_header + std::string(64, 'A') + " 1 1\n", 1, "line 2: the sha256 is not 64 lower-case hex"},
      {k_header + std::string(64, 'g') + " 1 1\n", 1, "line 2: the sha256 is not 64 lower-case hex"},
      {k_header + std::string(65, 'a') + " 1 1\n", 1, "line 2: the sha256 is not 64 lower-case hex"},
      {k_header + k_sha_a + " 01 1\n", 1,
       "line 2: the bytes is not a decimal number (no sign, no leading zeros, at most 19 digits)"},
      {k_header + k_sha_a + " +1 1\n", 1,
       "line 2: the bytes is not a decimal number (no sign, no leading zeros, at most 19 digits)"},
      {k_header + k_sha_a + " 1 1\r\n", 1,
       "line 2: the packed is not a decimal number (no sign, no leading zeros, at most 19 digits)"},
      {k_header + k_sha_a + " 1 -1\n", 1,
       "line 2: the packed is not a decimal number (no sign, no leading zeros, at most 19 digits)"},
      {k_header + k_sha_a + " 1 0x1\n", 1,
       "line 2: the packed is not a decimal number (no sign, no leading zeros, at most 19 digits)"},
      {k_header + k_sha_a + " 1 12345678901234567890\n", 1,
       "line 2: the packed is not a decimal number (no sign, no leading zeros, at most 19 digits)"},
      {k_header + k_sha_a + " 0 1\n", 0, "line 2: a chunk of 0 bytes, not 1 to 1 MiB"},
      {k_header + k_sha_a + " 1048577 1\n", 1048577, "line 2: a chunk of 1048577 bytes, not 1 to 1 MiB"},
      {k_header + k_sha_a + " 9999999999999999999 1\n", 1,
       "line 2: a chunk of 9999999999999999999 bytes, not 1 to 1 MiB"},
      {k_header + k_sha_a + " 1 0\n", 1, "line 2: a packed size of 0 bytes does not fit the chunk"},
      {k_header + k_sha_a + " 1 1026\n", 1, "line 2: a packed size of 1026 bytes does not fit the chunk"},
      {k_header + k_sha_a + " 1 1025\n", 1, ""},
      {k_header + k_sha_a + " 1048576 1180673\n", 1048576,
       "line 2: a packed size of 1180673 bytes does not fit the chunk"},
      {k_header + a1 + k_sha_a + " 1 1", 2, "line 3 does not end with a newline"},
      {k_header + a1 + a1, 3, "the chunks are 2 bytes, the file 3"},
      {k_header + a1 + a1, 1, "the chunks are 2 bytes, the file 1"},
      // A broken line is found before the sum is compared.
      {k_header + a1 + "x\n", 5, "line 3 is not \"{sha256} {bytes} {packed}\""},
      {std::string("varnel-chunks 1\n\0", 17), 1, "line 2 is not \"{sha256} {bytes} {packed}\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(result_text(parse_chunk_list(c.text, c.file_bytes)), c.error) << c.text;
  }
}

TEST(ChunkList, ErrorsCarryTheLine) {
  const auto refused = parse_chunk_list(k_header + line(k_sha_a, 1, 1) + line(k_sha_a, 0, 1), 1);
  ASSERT_FALSE(refused);
  // Compares the whole struct: `expected` and `field` must have kept their defaults too.
  EXPECT_EQ(refused.error(), (ChunkListError{ChunkListError::Kind::BadBytes, 3, 0}));
}

TEST(ChunkList, HoldsAtMostSoManyChunksAndBytes) {
  std::string text = k_header;
  // These lines are 69 bytes each, so even one chunk too many stays far below the limit on the
  // text's size, and it is the count that refuses it.
  for (std::size_t i = 0; i < k_max_chunks; ++i) text += line(k_sha_a, 1, 1);
  EXPECT_EQ(result_text(parse_chunk_list(text, k_max_chunks)), "");
  EXPECT_EQ(result_text(parse_chunk_list(text + line(k_sha_a, 1, 1), k_max_chunks + 1)),
            "line 65538: more than 65536 chunks");
  const std::vector<ChunkEntry> many(k_max_chunks + 1, ChunkEntry{k_sha_a, 1, 1});
  EXPECT_EQ(validate_chunk_list(many, many.size())->text(), "line 65538: more than 65536 chunks");

  // The longest lines, as many as a list holds, fill the bound exactly.
  const std::uint64_t mib = k_max_chunk_bytes;
  // Together these chunks would make 64 GiB, more than any file allowed, so only the length of
  // their text is tested: 16 + 65536 * 81 = 5308432.
  const std::vector<ChunkEntry> longest(k_max_chunks, ChunkEntry{k_sha_a, mib, max_packed(mib)});
  EXPECT_EQ(write_chunk_list(longest).size(), k_max_chunk_list_bytes);
  // The text has no header either; that its size is reported shows which test comes first.
  EXPECT_EQ(result_text(parse_chunk_list(std::string(k_max_chunk_list_bytes + 1, 'a'), 1)),
            "the chunk list is 5308433 bytes, over 5308432");
}

// The writer's checks and the reader's agree, for each rule of a chunk.
TEST(ChunkList, ValidateRefusesWhatTheParserRefuses) {
  // The faults are ones that still leave three fields on a line, so that the parser meets the same
  // fault once the chunks are written out.
  const struct {
    std::vector<ChunkEntry> chunks;
    std::uint64_t file_bytes;
    std::string error;
  } cases[] = {
      {{{k_sha_a, 5, 5}}, k_max_file_bytes + 1, "the file is 268435457 bytes, over 256 MiB"},
      {{}, 0, "no chunks"},
      {{{k_sha_a, 5, 5}, {"ABC", 5, 5}}, 10, "line 3: the sha256 is not 64 lower-case hex"},
      {{{k_sha_a, 0, 5}}, 0, "line 2: a chunk of 0 bytes, not 1 to 1 MiB"},
      {{{k_sha_a, 5, 0}}, 5, "line 2: a packed size of 0 bytes does not fit the chunk"},
      {{{k_sha_a, 5, 1030}}, 5, "line 2: a packed size of 1030 bytes does not fit the chunk"},
      {{{k_sha_a, 5, 5}, {k_sha_b, 6, 6}}, 12, "the chunks are 11 bytes, the file 12"},
  };
  for (const auto& c : cases) {
    const auto refused = validate_chunk_list(c.chunks, c.file_bytes);
    ASSERT_TRUE(refused) << c.error;
    EXPECT_EQ(refused->text(), c.error);
    // The writer puts even refused chunks into text, and no chunks at all become a bare header.
    const auto parsed = parse_chunk_list(write_chunk_list(c.chunks), c.file_bytes);
    ASSERT_FALSE(parsed) << c.error;
    // Equal in line, count and the rest, not just in wording, which holds only while both number
    // the lines alike and try the rules in the same order.
    EXPECT_EQ(parsed.error(), *refused);
  }
}

}  // namespace
}  // namespace vn_update
