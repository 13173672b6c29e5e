// The .bmp file of a picture: a 54-byte header and 32-bit pixels, rows from
// the bottom up, as every image viewer reads them.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vn_launcher {

// `pixels` holds width x height pixels, top row first, blue, green, red and
// an unused byte each; the file stores 255 as every pixel's fourth byte.
[[nodiscard]] std::string bmp_bytes(std::int32_t width, std::int32_t height,
                                    std::span<const std::uint8_t> pixels);

}  // namespace vn_launcher
