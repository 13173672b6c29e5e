/*
 * Packs sample contents and checks the objects from several sides: the test helper unpacks them,
 * packed_size_if_whole must accept them, and pack_bytes must give the same bytes from memory.
 * Damaged variants of a good object must then be turned down as not whole, which is a result and
 * not an error. Errors are expected only where a file is missing.
 */
#include "pack.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "publish_test.h"
#include "sys/file_testing.h"

namespace publish {
namespace {

using vn_sys::testing::TempFolder;
using vn_sys::testing::write_text;
using testing::read;
using testing::unpack;

// The generator has a fixed seed, so each run packs the same bytes. They hardly compress, which
// makes the packed output outgrow one 64 KiB buffer.
std::string noise(std::size_t size) {
  std::mt19937 random(7);
  std::string out(size, '\0');
  for (char& c : out) c = static_cast<char>(random());
  return out;
}

std::string repeated(std::size_t size) {
  std::string out;
  while (out.size() < size) out += "level 1, level 2, level 3; ";
  out.resize(size);
  return out;
}

TEST(PackFile, PacksWhatItReadsIntoOneZlibStream) {
  TempFolder dir;
  // Empty, one byte, and sizes around and over the 64 KiB pieces.
  const std::string contents[] = {"", "a", repeated(65536), repeated(200000), noise(300001)};
  for (const std::string& content : contents) {
    write_text(dir / "file", content);
    const auto packed = pack_file(dir / "file", dir / "object");
    ASSERT_TRUE(packed) << packed.error().text();
    const auto hash = vn_update::hash_file(dir / "file");
    ASSERT_TRUE(hash);
    EXPECT_EQ(packed->source.size, hash->size);
    EXPECT_EQ(packed->source.sha256, hash->sha256);

    const std::string object = read(dir / "object");
    EXPECT_EQ(packed->packed, object.size());
    EXPECT_EQ(unpack(object, content.size()), content);
    const auto whole = packed_size_if_whole(dir / "object", hash->size, hash->sha256);
    ASSERT_TRUE(whole) << whole.error().text();
    EXPECT_EQ(*whole, std::optional<std::uint64_t>(object.size()));

    // From memory: the same stream, byte for byte, and the same size measured.
    const auto bytes = std::as_bytes(std::span(content));
    const std::span<const std::uint8_t> span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto from_memory = pack_bytes(span, dir / "object2");
    ASSERT_TRUE(from_memory) << from_memory.error().text();
    EXPECT_EQ(*from_memory, object.size());
    // pack_file feeds the stream in pieces and pack_bytes all at once; how the input is split must
    // leave no trace in the object.
    EXPECT_EQ(read(dir / "object2"), object);
    const auto measured = pack_bytes(span, fs::path());
    ASSERT_TRUE(measured) << measured.error().text();
    EXPECT_EQ(*measured, object.size());
  }
}

TEST(PackFile, AnEmptyFileIsTheEightByteStream) {
  TempFolder dir;
  write_text(dir / "empty", "");
  const auto packed = pack_file(dir / "empty", dir / "object");
  ASSERT_TRUE(packed) << packed.error().text();
  // Two bytes of zlib header, two of an empty deflate block and four of Adler-32 checksum.
  EXPECT_EQ(packed->packed, 8u);
}

TEST(PackFile, AMissingSourceIsAnError) {
  TempFolder dir;
  const auto packed = pack_file(dir / "none", dir / "object");
  ASSERT_FALSE(packed);
  EXPECT_TRUE(packed.error().text().starts_with("could not open ")) << packed.error().text();
}

TEST(PackedSizeIfWhole, ObjectsThatAreNotWholeAreNot) {
  TempFolder dir;
  const std::string content = repeated(100000);
  write_text(dir / "file", content);
  const auto packed = pack_file(dir / "file", dir / "good");
  ASSERT_TRUE(packed) << packed.error().text();
  const std::string good = read(dir / "good");
  const std::string& sha = packed->source.sha256;

  std::string other_byte = content;
  // X does not occur in the repeated text, so the content really differs while its length stays
  // 100000. The resulting object is a valid stream that only the SHA-256 can tell apart.
  other_byte[500] = 'X';
  write_text(dir / "other", other_byte);
  ASSERT_TRUE(pack_file(dir / "other", dir / "other.bin"));

  struct Case {
    const char* what;
    std::string object;
    std::uint64_t bytes;
  };
  // A stream's last four bytes are its checksum, so flipping a bit of the last byte leaves the
  // content intact and breaks the check alone. The good object against 99999 bytes stops inside
  // the unpacking loop; against 100001 it unpacks fully and fails the final comparison.
  const Case cases[] = {
      {"cut short", good.substr(0, good.size() - 1), content.size()},
      {"a byte after the stream", good + "x", content.size()},
      {"a wrong checksum", good.substr(0, good.size() - 1) + char(good.back() ^ 1), content.size()},
      {"one byte more than the manifest says", good, content.size() - 1},
      {"one byte less than the manifest says", good, content.size() + 1},
      {"another content of the same length", read(dir / "other.bin"), content.size()},
      {"no zlib at all", "not an object", content.size()},
      {"an empty file", "", content.size()},
  };
  for (const Case& c : cases) {
    write_text(dir / "object", c.object);
    const auto whole = packed_size_if_whole(dir / "object", c.bytes, sha);
    // The outer result must hold a value even for damaged objects; the inner optional is what says
    // they are not whole.
    ASSERT_TRUE(whole) << c.what << ": " << whole.error().text();
    EXPECT_EQ(*whole, std::nullopt) << c.what;
  }
}

TEST(PackedSizeIfWhole, AMissingObjectIsAnError) {
  TempFolder dir;
  // Opening fails before the size or the hash is looked at, so their values do not matter here.
  EXPECT_FALSE(packed_size_if_whole(dir / "none", 0, std::string(64, '0')));
}

}  // namespace
}  // namespace publish
