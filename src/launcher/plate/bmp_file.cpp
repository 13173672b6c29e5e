/*
 * Builds a picture file in one string: signature, header fields through put16 and put32, then the
 * pixel rows in reverse order. Nothing in the output names a field, so the order and width of the
 * put calls are the file format itself.
 */
#include "launcher/plate/bmp_file.h"

#include <cstddef>

namespace vn_launcher {
namespace {

constexpr std::uint32_t k_header_size = 54;
constexpr std::uint32_t k_pixels_per_metre = 3780;  // 96 dots per inch

void put16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

// Low byte first whatever the machine's own byte order: 3780, which is 0x0EC4, goes out as C4 0E
// 00 00.
void put32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

}  // namespace

std::string bmp_bytes(std::int32_t width, std::int32_t height,
                      std::span<const std::uint8_t> pixels) {
  // Four bytes a pixel keep each row a multiple of four, so rows need no padding: 3 x 2 gives 12 a
  // row, 24 in all and a 78-byte file.
  const auto row_bytes = static_cast<std::size_t>(width) * 4;
  const auto pixel_bytes = static_cast<std::uint32_t>(row_bytes * static_cast<std::size_t>(height));
  std::string out;
  out.reserve(k_header_size + pixel_bytes);
  out += "BM";
  put32(out, k_header_size + pixel_bytes);
  put32(out, 0);
  put32(out, k_header_size);
  put32(out, 40);
  put32(out, static_cast<std::uint32_t>(width));
  put32(out, static_cast<std::uint32_t>(height));  // positive: rows bottom-up
  put16(out, 1);
  put16(out, 32);
  put32(out, 0);
  put32(out, pixel_bytes);
  put32(out, k_pixels_per_metre);
  put32(out, k_pixels_per_metre);
  put32(out, 0);
  put32(out, 0);
  // The signed counter lets the loop end at -1; a height of 0 writes the header alone.
  for (std::int32_t row = height - 1; row >= 0; --row) {
    const std::uint8_t* p = pixels.data() + static_cast<std::size_t>(row) * row_bytes;
    for (std::int32_t x = 0; x < width; ++x, p += 4) {
      out.push_back(static_cast<char>(p[0]));
      out.push_back(static_cast<char>(p[1]));
      out.push_back(static_cast<char>(p[2]));
      out.push_back(static_cast<char>(0xFF));
    }
  }
  return out;
}

}  // namespace vn_launcher
