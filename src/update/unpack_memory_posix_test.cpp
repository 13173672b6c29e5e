// The memory an object of the largest size costs to unpack, as the system
// counts the process's resident pages.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include "update/stage_testing.h"
#include "update/unpack.h"

namespace vn_update {
namespace {

using namespace vn_update::testing;
using vn_sys::testing::TempFolder;

std::uint64_t resident_bytes() {
  std::FILE* statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0;
  unsigned long resident = 0;
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? resident * static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE)) : 0;
}

// Packs `bytes` bytes of a repeated pattern into `object` a piece at a time,
// so that the test itself never holds the content; gives its entry.
FileEntry publish_large(const fs::path& object, std::uint64_t bytes) {
  std::string piece(1024 * 1024, '\0');
  for (std::size_t i = 0; i < piece.size(); ++i) piece[i] = static_cast<char>((i * 7) >> 3);
  vn_sys::Sha256 digest;
  z_stream stream{};
  EXPECT_EQ(deflateInit(&stream, 1), Z_OK);
  std::string packed;
  std::string out(64 * 1024, '\0');
  for (std::uint64_t done = 0; done < bytes; done += piece.size()) {
    digest.update(piece);
    stream.next_in = reinterpret_cast<Bytef*>(piece.data());
    stream.avail_in = static_cast<uInt>(piece.size());
    const int flush = done + piece.size() >= bytes ? Z_FINISH : Z_NO_FLUSH;
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out.data());
      stream.avail_out = static_cast<uInt>(out.size());
      (void)deflate(&stream, flush);
      packed.append(out.data(), out.size() - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  write_file(object, packed);
  return FileEntry{"large.pak", bytes, to_hex(digest.finish()), packed.size()};
}

TEST(UnpackObject, TheLargestFileCostsOnlyTheUnpackersBuffers) {
  TempFolder folder;
  const fs::path object = folder.path() / "large.bin";
  const FileEntry entry = publish_large(object, k_max_file_bytes);

  Unpacker unpacker;
  const std::uint64_t before = resident_bytes();
  ASSERT_GT(before, 0u);
  std::uint64_t most = before;
  std::uint64_t handed = 0;
  const auto unpacked = unpacker.unpack_object(entry, object, [&](auto piece) {
    handed += piece.size();
    most = std::max(most, resident_bytes());
    return true;
  });
  ASSERT_TRUE(unpacked) << unpacked.error().text();
  EXPECT_EQ(handed, k_max_file_bytes);
  // The buffers, the hasher's thread and room for the allocator: far below
  // the 256 MiB of the content.
  EXPECT_LT(most - before, 4 * Unpacker::k_buffer_bytes) << (most - before) / 1024 << " KiB";
}

}  // namespace
}  // namespace vn_update
