/*
 * Checks one small picture down to the byte: total size, signature, the numeric header fields and
 * the reordered pixels. read_le decodes the fields independently of the code that wrote them.
 */
#include "launcher/plate/bmp_file.h"

#include <gtest/gtest.h>

#include <vector>

namespace vn_launcher {
namespace {

std::uint32_t read_le(const std::string& bytes, std::size_t offset, std::size_t size) {
  std::uint32_t value = 0;
  // Starts at the highest byte and shifts it up as lower ones follow: C4 0E 00 00 gives 3780. The
  // test comes before the decrement, so the unsigned index stops after 0.
  for (std::size_t i = size; i-- > 0;) {
    value = value << 8 | static_cast<std::uint8_t>(bytes[offset + i]);
  }
  return value;
}

TEST(BmpBytes, HeaderThenRowsBottomUp) {
  // Three pixels wide, two high; every byte differs, the fourth bytes are not 255.
  std::vector<std::uint8_t> pixels(3 * 2 * 4);
  for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i + 1);
  const std::string bmp = bmp_bytes(3, 2, pixels);

  // ASSERT, since the reads below would run past a shorter string.
  ASSERT_EQ(bmp.size(), 54u + 24u);
  EXPECT_EQ(bmp.substr(0, 2), "BM");
  const struct {
    std::size_t offset, size;
    std::uint32_t value;
  } fields[] = {
      {2, 4, 78},  {6, 4, 0},  {10, 4, 54}, {14, 4, 40},   {18, 4, 3},    {22, 4, 2},  {26, 2, 1},
      {28, 2, 32}, {30, 4, 0}, {34, 4, 24}, {38, 4, 3780}, {42, 4, 3780}, {46, 4, 0}, {50, 4, 0},
  };
  for (const auto& f : fields) EXPECT_EQ(read_le(bmp, f.offset, f.size), f.value) << f.offset;

  // Input bytes 13 to 24 come first, with 16, 20 and 24 replaced by 255.
  const std::vector<std::uint8_t> stored(bmp.begin() + 54, bmp.end());
  const std::vector<std::uint8_t> expected = {
      13, 14, 15, 255, 17, 18, 19, 255, 21, 22, 23, 255,  // the bottom row first
      1,  2,  3,  255, 5,  6,  7,  255, 9,  10, 11, 255,
  };
  EXPECT_EQ(stored, expected);
}

}  // namespace
}  // namespace vn_launcher
