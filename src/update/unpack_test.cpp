/*
 * Checks unpacking against objects built on the spot: good ones must give back their content byte
 * for byte, and bad ones must give the exact reason. The helpers make repeatable content, pack it
 * and write it to a temporary folder together with a manifest entry. That entry describes the
 * content, while the object may hold some other stream, which is how the failing cases are made.
 * Objects go in from a file and, in two of the tests, from memory as well.
 */
#include "update/unpack.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "update/stage_testing.h"

namespace vn_update {
namespace {

// The content an unpacker gives for the object, or why not.
std::expected<std::string, UnpackFault> unpack_with(Unpacker& unpacker, const FileEntry& entry,
                                                    const fs::path& object) {
  std::string content;
  // The piece is copied out at once, because the unpacker works through fixed buffers that later
  // pieces use again.
  const auto unpacked = unpacker.unpack_object(entry, object, [&](auto piece) {
    content.append(reinterpret_cast<const char*>(piece.data()), piece.size());
    return true;
  });
  // What was gathered before a fault is dropped, as pieces count only when the unpacking succeeds.
  if (!unpacked) return std::unexpected(unpacked.error());
  return content;
}

using namespace vn_update::testing;
using vn_sys::testing::TempFolder;

// Content that packs somewhat, like game data: words with random runs.
std::string game_like(std::size_t size, unsigned seed) {
  static const char* const kWords[] = {"mesh ", "bone ", "0.125 ", "texture "};
  // A fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 random(seed);
  std::string out;
  while (out.size() < size) {
    const auto r = random();
    // A draw that divides by 4 adds six random bytes, which hardly pack; another draw adds a word
    // by its remainder, so 10 gives 10 % 4 = 2 and "0.125 ".
    if (r % 4 == 0) {
      for (int i = 0; i < 6; ++i) out.push_back(static_cast<char>(random()));
    } else {
      out += kWords[r % 4];
    }
  }
  // The last addition can pass the size by up to 7 bytes, when "texture " is added one byte short
  // of it. The cut makes the length exact.
  out.resize(size);
  return out;
}

// The object of `content` with its entry, written to `folder`.
struct Published {
  FileEntry entry;
  fs::path object;
};
Published publish_one(const TempFolder& folder, const std::string& content,
                      const std::string& stream) {
  // Size and SHA-256 come from `content` but the packed size from `stream`, so a stream of other
  // content passes the packed size check and has to be caught later. The file name is fixed: a
  // second call in the same folder replaces the object.
  const Published published{FileEntry{"data/file.bin", content.size(), sha256_of(content),
                                      stream.size()},
                            folder / "object.bin"};
  write_file(published.object, stream);
  return published;
}

// A deflate stream with the given window bits: -15 gives raw deflate without
// the zlib wrapper, 15 + 16 a gzip stream.
std::string deflate_with(std::string_view content, int window_bits) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, 6, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY), Z_OK);
  // The single deflate call below must finish the stream, so the buffer has to hold the worst
  // case. compressBound reckons with the zlib wrapper of 6 bytes; the extra 64 cover the 18 of a
  // gzip wrapper.
  std::string out(compressBound(static_cast<uLong>(content.size())) + 64, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  stream.avail_in = static_cast<uInt>(content.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string raw_deflate(std::string_view content) { return deflate_with(content, -15); }
// A gzip stream begins with the bytes 1f 8b. A zlib header read as a number must divide by 31, but
// 0x1f8b is 8075 and leaves 15, so it is refused at the header.
std::string gzip(std::string_view content) { return deflate_with(content, 15 + 16); }

TEST(UnpackObject, GivesTheContentExactly) {
  TempFolder folder;
  const struct {
    const char* name;
    std::string content;
  } cases[] = {
      {"empty", ""},
      {"one byte", "x"},
      {"text", "hello, hello, hello, hello"},
      // Packs to far less than half: the output doubles from twice the
      // packed size up to the file's size, over several pieces.
      {"compressible, several pieces", std::string(5 * 1024 * 1024 + 17, 'a')},
      {"game-like", game_like(3 * 1024 * 1024 + 5, 1)},
  };
  // Both ways in are tried, from the file and from memory. The case of 5 MiB and 17 bytes is
  // larger than the 4 MiB the unpacker holds, so its output cannot sit in the buffers whole.
  for (const auto& c : cases) {
    const auto published = publish_one(folder, c.content, pack(c.content));
    const auto content = unpack_object(published.entry, published.object);
    ASSERT_TRUE(content) << c.name << ": " << content.error().text();
    // Comparing inside EXPECT_TRUE keeps megabytes of content out of the message when it fails.
    EXPECT_TRUE(*content == c.content) << c.name;
    Unpacker unpacker;
    const auto in_memory = unpack_bytes(unpacker, published.entry, pack(c.content));
    ASSERT_TRUE(in_memory) << c.name << ": " << in_memory.error().text();
    EXPECT_TRUE(*in_memory == c.content) << c.name;
  }
}

TEST(UnpackObject, EmptyFileIsTheEightByteStream) {
  // The zlib header takes 2 bytes, an empty final block 10 bits and so 2 bytes, and the Adler-32
  // takes 4: 2 + 2 + 4 = 8.
  EXPECT_EQ(pack("").size(), 8u);
}

TEST(UnpackObject, EachBadObjectGivesItsReason) {
  const std::string content = game_like(100'000, 2);
  const std::string good = pack(content);
  std::string bad_checksum = good;
  // The last byte belongs to the Adler-32, so the packed data itself stays whole and just the
  // check at the end fails.
  bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 1);
  std::string other_content = content;
  // One changed byte keeps the length, and packing gives the stream a matching Adler-32, which
  // leaves the SHA-256 alone to tell the files apart.
  other_content[5000] = static_cast<char>(other_content[5000] ^ 0x20);
  // One byte to either side of the 100000 in the entry: 100001 must stop as overflow, while 99999
  // ends properly and is caught by its length.
  const std::string longer = content + "!";
  const std::string shorter = content.substr(0, content.size() - 1);
  std::string bad_data = good;
  // Overwrites 40 bytes behind the 2-byte header, so the stream starts well and breaks while it is
  // being decoded.
  for (std::size_t i = 20; i < 60; ++i) bad_data[i] = static_cast<char>(0xff);

  // Apart from the first two cases, `packed` equals the length of the stream, so the size check
  // passes and the fault must be found by inflating or hashing.
  const struct {
    const char* name;
    std::string stream;          // what the object file holds
    std::uint64_t packed;        // the manifest's packed size
    std::string reason;
  } cases[] = {
      {"one byte more on disk", good + "x", good.size(), "is " + std::to_string(good.size() + 1) +
                                                             " bytes, not " +
                                                             std::to_string(good.size())},
      {"one byte less on disk", good.substr(1), good.size(),
       "is " + std::to_string(good.size() - 1) + " bytes, not " + std::to_string(good.size())},
      {"adler-32 wrong", bad_checksum, good.size(), "does not inflate (checksum)"},
      {"cut short", good.substr(0, good.size() / 2), good.size() / 2,
       "does not inflate (truncated)"},
      {"cut in the trailer", good.substr(0, good.size() - 2), good.size() - 2,
       "does not inflate (truncated)"},
      {"one byte over the size", pack(longer), pack(longer).size(), "does not inflate (overflow)"},
      {"one byte under the size", pack(shorter), pack(shorter).size(),
       "inflates to " + std::to_string(shorter.size()) + " bytes, not " +
           std::to_string(content.size())},
      {"damaged data", bad_data, bad_data.size(), "does not inflate (corrupt)"},
      {"raw deflate", raw_deflate(content), raw_deflate(content).size(),
       "does not inflate (corrupt)"},
      {"gzip", gzip(content), gzip(content).size(), "does not inflate (corrupt)"},
      {"bytes after the stream", good + "x", good.size() + 1, "does not inflate (corrupt)"},
      {"another file", pack(other_content), pack(other_content).size(), "inflates to another file"},
  };
  TempFolder folder;
  Unpacker unpacker;
  for (const auto& c : cases) {
    auto published = publish_one(folder, content, c.stream);
    // Replaces the stream's real length that publish_one filled in, which the first two cases need
    // for their mismatch.
    published.entry.packed = c.packed;
    const auto got = unpack_with(unpacker, published.entry, published.object);
    ASSERT_FALSE(got) << c.name;
    EXPECT_EQ(got.error().text(), c.reason) << c.name;
    // An object in memory is judged alike.
    const auto in_memory = unpack_bytes(unpacker, published.entry, c.stream);
    ASSERT_FALSE(in_memory) << c.name;
    EXPECT_EQ(in_memory.error().text(), c.reason) << c.name;
  }
  // The same unpacker is none the worse for them.
  const auto published = publish_one(folder, content, good);
  // Twelve bad objects went through this unpacker twice each, some stopped halfway, so nothing of
  // their inflating or hashing may leak into this one.
  const auto got = unpack_with(unpacker, published.entry, published.object);
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_TRUE(*got == content);
}

TEST(UnpackObject, MissingAndUnreadableObjects) {
  TempFolder folder;
  const FileEntry entry = entry_of("a.txt", "abc");
  const auto missing = unpack_object(entry, folder / "missing.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "is missing");

  // A folder where the object should be cannot be read as one.
  ASSERT_TRUE(vn_sys::create_folders(folder / "folder.bin"));
  const auto unreadable = unpack_object(entry, folder / "folder.bin");
  ASSERT_FALSE(unreadable);
  // The text between the brackets is the system's own, so the test pins the kind and the words
  // around it.
  EXPECT_EQ(unreadable.error().kind, UnpackFault::Kind::Unreadable);
  EXPECT_TRUE(unreadable.error().text().starts_with("could not be read (")) << unreadable.error().text();
  EXPECT_TRUE(unreadable.error().text().ends_with(")"));
}

TEST(UnpackObject, AStreamOfMoreThanTheFileStopsAtTheFileSize) {
  // A small object that would inflate to 16 MiB, for an entry of 1000 bytes.
  TempFolder folder;
  const std::string bomb = pack(std::string(16 * 1024 * 1024, '\0'), 9);
  // The entry describes 1000 zero bytes, which is also how the 16 MiB stream begins. Size on disk
  // and the first 1000 bytes are therefore right, and the surplus output is what gives the object
  // away.
  Published published = publish_one(folder, std::string(1000, '\0'), bomb);
  const auto got = unpack_object(published.entry, published.object);
  ASSERT_FALSE(got);
  // A fault starts out with `Other` as its stop, so this value must have been set by the
  // inflating.
  EXPECT_EQ(got.error().stop, InflateStop::MoreOutput);
}

TEST(UnpackObject, OneUnpackerServesObjectsOfEverySize) {
  TempFolder folder;
  Unpacker unpacker;
  // Large and small sizes alternate, so that leftovers of a long object would show in the short or
  // empty one after it; 4500000 is also more than the buffers hold.
  for (const std::size_t size : {std::size_t{3'000'000}, std::size_t{10}, std::size_t{0},
                                 std::size_t{4'500'000}, std::size_t{70'000}}) {
    const std::string content = game_like(size, static_cast<unsigned>(size));
    const auto published = publish_one(folder, content, pack(content));
    const auto got = unpack_with(unpacker, published.entry, published.object);
    ASSERT_TRUE(got) << size << ": " << got.error().text();
    EXPECT_TRUE(*got == content) << size;
  }
}

TEST(InflateStop, SixCasesOneWordEach) {
  std::set<std::string_view> words;
  // The list is kept by hand: a new enumerator is not tested until it is added here and to the
  // count below.
  for (const auto stop : {InflateStop::MoreOutput, InflateStop::BadChecksum, InflateStop::MoreInput,
                          InflateStop::BadData, InflateStop::BadParameter, InflateStop::Other}) {
    const std::string_view word = text(stop);
    EXPECT_FALSE(word.empty());
    // The word is placed inside "does not inflate ({stop})", where it has to stand as a single
    // term.
    EXPECT_EQ(word.find(' '), std::string_view::npos) << word;
    words.insert(word);
  }
  // The set drops duplicates, so six entries prove that no two stops share a word.
  EXPECT_EQ(words.size(), 6u);
}

}  // namespace
}  // namespace vn_update
