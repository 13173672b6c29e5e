// Pictures drawn in memory: filled rectangles and single lines of text into a
// 32-bit pixel buffer. On Windows GDI draws them (a DIB section in a memory
// device context, no window needed); elsewhere the rectangles are filled in
// plain memory and text is left out, so a picture keeps its layout and
// colours but has no letters.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <vector>

namespace vn_sys {

struct Colour {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Colour&, const Colour&) = default;
};

// Left and top inside, right and bottom outside, in pixels.
struct Rect {
  std::int32_t left = 0;
  std::int32_t top = 0;
  std::int32_t right = 0;
  std::int32_t bottom = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct Font {
  std::string_view face;  // a face name; the system's font mapping stands in for a missing one
  std::int32_t weight = 400;
  std::int32_t height = 0;   // em height in pixels, without internal leading
};

enum class TextAlign { Left, Centre };

class Canvas {
 public:
  virtual ~Canvas() = default;
  // Fills the rectangle with a solid colour; what lies outside the picture is
  // cut off.
  virtual void fill(const Rect& rect, Colour colour) = 0;
  // Draws one line of text, centred vertically in the rectangle, on a
  // transparent background; a text too long for the rectangle ends with an
  // ellipsis, an ampersand is drawn as itself. An empty text draws nothing.
  // The font exists only during this call.
  virtual void text(const Rect& rect, std::string_view utf8, const Font& font, Colour colour,
                    TextAlign align) = 0;
};

enum class CanvasError { NoDeviceContext, NoBitmap };

// Draws a width x height picture through `draw` and returns its pixels: top
// row first, each pixel blue, green, red and a fourth byte that carries no
// meaning. Fails when the system gives no place to draw in.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, CanvasError> draw_in_memory(
    std::int32_t width, std::int32_t height, const std::function<void(Canvas&)>& draw);

}  // namespace vn_sys
