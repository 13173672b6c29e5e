/*
 * Draws into a plain byte buffer where there is no GDI. draw_in_memory owns the pixels, lends them
 * to a MemoryCanvas while the callback runs, then returns them.
 */
#include "sys/canvas.h"

#include <algorithm>
#include <cstddef>

namespace vn_sys {
namespace {

// Rectangles straight into the buffer; this system draws no text.
class MemoryCanvas final : public Canvas {
 public:
  MemoryCanvas(std::int32_t width, std::int32_t height, std::vector<std::uint8_t>& pixels)
      : width_(width), height_(height), pixels_(pixels) {}

  void fill(const Rect& rect, Colour colour) override {
    // Clamping both edges cuts off what lies outside: at width 10, -5 to 4 fills columns 0 to 3,
    // and 12 to 20 becomes 10 to 10 and fills none.
    const std::int32_t left = std::clamp(rect.left, 0, width_);
    const std::int32_t right = std::clamp(rect.right, 0, width_);
    const std::int32_t top = std::clamp(rect.top, 0, height_);
    const std::int32_t bottom = std::clamp(rect.bottom, 0, height_);
    for (std::int32_t y = top; y < bottom; ++y) {
      for (std::int32_t x = left; x < right; ++x) {
        // At width 10, x 3 and y 2 give (20 + 3) * 4 = 92.
        const std::size_t at = (static_cast<std::size_t>(y) * width_ + x) * 4;
        pixels_[at] = colour.blue;
        pixels_[at + 1] = colour.green;
        pixels_[at + 2] = colour.red;
      }
    }
  }

  void text(const Rect&, std::string_view, const Font&, Colour, TextAlign) override {}

 private:
  std::int32_t width_;
  std::int32_t height_;
  std::vector<std::uint8_t>& pixels_;
};

}  // namespace

std::expected<std::vector<std::uint8_t>, CanvasError> draw_in_memory(
    std::int32_t width, std::int32_t height, const std::function<void(Canvas&)>& draw) {
  if (width <= 0 || height <= 0) return std::unexpected(CanvasError::NoBitmap);
  // Starts as zeros, so unfilled pixels are black.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
  MemoryCanvas canvas(width, height, pixels);
  draw(canvas);
  return pixels;
}

}  // namespace vn_sys
